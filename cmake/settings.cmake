# Build-time settings of the product. Each is a cache variable, so a build can set its own value
# with -D<NAME>=...; the library receives them as compile definitions.
set(TESSALINE_SETTING_DEFINITIONS "")

# The built-in update addresses, used when the registry names no update source: the maker's
# three update servers over HTTP, then the same three over FTP, each "scheme://host".
set(TESSALINE_UPDATE_SOURCE_1 "http://update1.quorvanelab.example" CACHE STRING
    "Built-in update address 1 (first server, HTTP)")
set(TESSALINE_UPDATE_SOURCE_2 "http://update2.quorvanelab.example" CACHE STRING
    "Built-in update address 2 (second server, HTTP)")
set(TESSALINE_UPDATE_SOURCE_3 "http://update3.quorvanelab.example" CACHE STRING
    "Built-in update address 3 (third server, HTTP)")
set(TESSALINE_UPDATE_SOURCE_4 "ftp://update1.quorvanelab.example" CACHE STRING
    "Built-in update address 4 (first server, FTP)")
set(TESSALINE_UPDATE_SOURCE_5 "ftp://update2.quorvanelab.example" CACHE STRING
    "Built-in update address 5 (second server, FTP)")
set(TESSALINE_UPDATE_SOURCE_6 "ftp://update3.quorvanelab.example" CACHE STRING
    "Built-in update address 6 (third server, FTP)")
foreach(n RANGE 1 6)
    set(address "${TESSALINE_UPDATE_SOURCE_${n}}")
    if(NOT address MATCHES "^(http|ftp)://[A-Za-z0-9.-]+$")
        message(FATAL_ERROR "TESSALINE_UPDATE_SOURCE_${n} must be http:// or ftp:// and a host name: '${address}'")
    endif()
    list(APPEND TESSALINE_SETTING_DEFINITIONS "TESSALINE_UPDATE_SOURCE_${n}=\"${address}\"")
endforeach()
