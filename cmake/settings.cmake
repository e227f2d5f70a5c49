# Build-time settings of the product. Each is a cache variable, so a build can set its own value
# with -D<NAME>=...; the library receives them as compile definitions.
set(TESSALINE_SETTING_DEFINITIONS "")
