# The Windows build installed under an unusual prefix and used as a mingw client outside this tree
# would, under Wine:
# - the install holds the DLLs and programs in bin/, the import libraries in lib/, the package in
#   lib/cmake/Tessaline, and exactly the public headers: tessaline.h, what it includes, and
#   tessaline/ipc.h;
# - the consumer program is built with the mingw toolchain and CMake (find_package), adding no flag
#   of its own, and passes its checks. Like a Windows user, it finds the DLLs through the search
#   path (WINEPATH, Wine's PATH), which names the install's bin/ and nothing else;
# - tslctl.exe runs from the install, and still runs once the whole prefix has been moved.
# Wine runs in the build's own prefix (WINE_PREFIX), whose server the suite has started.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/odd.place/opt-tessaline)
set(ENV{WINEPREFIX} ${WINE_PREFIX})

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_files what folder)
    file(GLOB found LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
    list(SORT found)
    set(expected ${ARGN})
    list(SORT expected)
    if(NOT found STREQUAL expected)
        message(FATAL_ERROR "${what}: found ${found}, expected ${expected}")
    endif()
endfunction()

# A path as Wine's programs see it: on drive Z:, Wine's view of the Linux root.
function(windows_path out path)
    string(REPLACE "/" "\\" path "${path}")
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

expect_files("bin/" ${prefix}/bin tessaline.dll ipc.dll tsl-ccservice.exe tslctl.exe
    libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
expect_files("lib/" ${prefix}/lib libtessaline.dll.a libtessaline_ipc.dll.a)
if(NOT EXISTS ${prefix}/lib/cmake/Tessaline/TessalineConfig.cmake)
    message(FATAL_ERROR "no lib/cmake/Tessaline/TessalineConfig.cmake")
endif()

# The installed headers are exactly those a client reaches.
file(WRITE ${WORK_DIR}/reach.cpp "#include <tessaline/tessaline.h>\n#include <tessaline/ipc.h>\n")
run("header dependencies" ${CXX} -std=c++20 -I${prefix}/include -MM ${WORK_DIR}/reach.cpp)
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

# With CMake and the mingw toolchain; the prefix is given as on Linux.
run("CMake configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix})
run("CMake build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
windows_path(bin ${prefix}/bin)
set(ENV{WINEPATH} "${bin}")
run("consumer built with CMake" ${WINE_RUN} ${WORK_DIR}/build/consumer.exe)
unset(ENV{WINEPATH})

# The programs find their DLLs beside themselves, wherever the prefix is.
file(RENAME ${prefix} ${WORK_DIR}/moved)
run("tslctl.exe --version from the moved install" ${WINE_RUN} ${WORK_DIR}/moved/bin/tslctl.exe
    --version)
if(NOT output MATCHES "${VERSION}")
    message(FATAL_ERROR "tslctl.exe --version does not give ${VERSION}: ${output}")
endif()
