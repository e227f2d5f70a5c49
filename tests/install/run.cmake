# Installs the build under an unusual prefix and uses it as a client outside this tree would:
# - the consumer program is built with CMake (find_package) and with pkg-config, neither adding a
#   flag of its own, and both builds pass their checks;
# - exactly the public headers are installed: tessaline.h, what it includes, and tessaline/ipc.h;
# - the tools run from the install, and still run once the whole prefix has been moved; the
#   moved pkg-config file names the moved folders.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/odd.place/opt-tessaline)

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# With CMake, by the generator of the build (never the default one: a minimal machine may have
# Ninja and no make).
if(NOT GENERATOR)
    set(GENERATOR Ninja)
endif()
run("CMake configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G "${GENERATOR}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run("CMake build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("consumer built with CMake" ${WORK_DIR}/build/consumer)

# With pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB libdirs LIST_DIRECTORIES true ${prefix}/lib ${prefix}/lib64 ${prefix}/lib/*-linux-gnu)
set(pc_path "")
foreach(dir IN LISTS libdirs)
    if(EXISTS ${dir}/pkgconfig/tessaline.pc)
        set(pc_path ${dir}/pkgconfig)
        set(libdir ${dir})
    endif()
endforeach()
if(NOT pc_path)
    message(FATAL_ERROR "no tessaline.pc under ${prefix}")
endif()
set(ENV{PKG_CONFIG_PATH} ${pc_path})
file(RELATIVE_PATH pc_path_in_prefix ${prefix} ${pc_path})
run("pkg-config --cflags" ${PKG_CONFIG} --cflags tessaline)
separate_arguments(cflags UNIX_COMMAND "${output}")
run("pkg-config --libs" ${PKG_CONFIG} --libs tessaline)
separate_arguments(libs UNIX_COMMAND "${output}")
file(GLOB sources ${SOURCE_DIR}/*.cpp)
run("pkg-config build" ${CXX} ${cflags} ${sources} ${libs} -o ${WORK_DIR}/consumer-pc)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run("consumer built with pkg-config" ${WORK_DIR}/consumer-pc)
unset(ENV{LD_LIBRARY_PATH})

# The installed headers are exactly those a client reaches.
file(WRITE ${WORK_DIR}/reach.cpp "#include <tessaline/tessaline.h>\n#include <tessaline/ipc.h>\n")
run("header dependencies" ${CXX} ${cflags} -MM ${WORK_DIR}/reach.cpp)
string(REGEX MATCHALL "[^ \\\n]+\\.h" reached "${output}")
set(reached_headers "")
foreach(header IN LISTS reached)
    file(RELATIVE_PATH relative ${prefix}/include ${header})
    list(APPEND reached_headers ${relative})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT reached_headers)
list(REMOVE_DUPLICATES reached_headers)
list(SORT installed)
if(NOT reached_headers STREQUAL installed)
    set(extra ${installed})
    list(REMOVE_ITEM extra ${reached_headers})
    set(missing ${reached_headers})
    list(REMOVE_ITEM missing ${installed})
    message(FATAL_ERROR "installed headers differ from the public ones: not reached: ${extra}; "
                        "reached but not installed: ${missing}")
endif()

# The tools find their libraries relative to themselves, wherever the prefix is.
file(RENAME ${prefix} ${WORK_DIR}/moved)
run("tsl-ccservice from the moved install" ${WORK_DIR}/moved/bin/tsl-ccservice --help)
run("tslctl from the moved install" ${WORK_DIR}/moved/bin/tslctl --help)
set(ENV{PKG_CONFIG_PATH} ${WORK_DIR}/moved/${pc_path_in_prefix})
run("pkg-config --cflags of the moved install" ${PKG_CONFIG} --cflags tessaline)
string(FIND "${output}" "-I${WORK_DIR}/moved/" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the moved tessaline.pc does not name the moved include folder: ${output}")
endif()
