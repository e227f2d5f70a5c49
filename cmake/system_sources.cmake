# One rule for code that differs by system, in every folder of the project: what serves every
# system lies in the folder itself, what serves POSIX systems only in its posix/ subfolder and what
# serves Windows only in its windows/ subfolder.
#
# tessaline_system_sources(<var> <folder>...) sets <var> to the .cpp files of each folder and of
# the subfolder for the system being built for.
function(tessaline_system_sources var)
    if(WIN32)
        set(system windows)
    else()
        set(system posix)
    endif()
    set(sources "")
    foreach(folder IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/${system}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    set(${var} ${sources} PARENT_SCOPE)
endfunction()
