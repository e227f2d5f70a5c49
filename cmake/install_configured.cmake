# tessaline_install_configured(TEMPLATE NAME DESTINATION COMPONENT): installs a file made from a
# template when the install runs, so that it names the prefix the install goes to
# (`cmake --install --prefix` may choose another one than the build's). In the template,
# @TESSALINE_PREFIX@ is the install prefix and @TESSALINE_BINDIR@ the absolute folder of the
# programs; @PROJECT_VERSION@, @CMAKE_INSTALL_LIBDIR@ and @CMAKE_INSTALL_INCLUDEDIR@ are the
# build's. DESTDIR is honoured as by every install rule.
function(tessaline_install_configured template name destination component)
    set(output ${CMAKE_BINARY_DIR}/install-configured/${destination}/${name})
    install(CODE "
        set(TESSALINE_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        set(TESSALINE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        set(PROJECT_VERSION \"${PROJECT_VERSION}\")
        set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
        set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
        configure_file(\"${template}\" \"${output}\" @ONLY)"
        COMPONENT ${component})
    install(FILES ${output} DESTINATION ${destination} COMPONENT ${component})
endfunction()
