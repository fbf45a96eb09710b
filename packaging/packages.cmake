# How the tools are installed and packed, included last by the root build,
# once every target exists: Debian's hardening flags and the stripping of
# its programs, where each shell looks for completions, the install rules,
# and the packages CPack makes (cpack -G DEB in a build configured with
# QIM_DEBIAN_PACKAGE, cpack -G ZIP in the Windows build and in the web
# build).

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the korval and mentro developers")
# Anyone who builds the same source makes the same package, byte for byte.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/reproducible.cmake)
set(CPACK_QIM_SOURCE_DIR ${PROJECT_SOURCE_DIR})

if(QIM_WEB)
  # The web page: the folder to serve, and its licence.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/site/ DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_SYSTEM_NAME web)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
# Where each shell looks for completions: zsh's vendor folder under /usr,
# its site folder under any other prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR QIM_DEBIAN_PACKAGE)
  set(zsh_completions ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(zsh_completions ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

if(WIN32)
  # The ZIP holds the programs, the README, the licence and the manual
  # pages as HTML side by side.
  install(TARGETS korval mentro RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
  if(TARGET html_pages)
    install(FILES ${PROJECT_BINARY_DIR}/doc/korval.html ${PROJECT_BINARY_DIR}/doc/mentro.html
            DESTINATION .)
  endif()
else()
  include(cmake/InstallRecord.cmake)
  qim_install_record_begin(${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                           ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${zsh_completions}
                           ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d ${CMAKE_INSTALL_DOCDIR})
  install(TARGETS korval mentro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES completion/bash/korval completion/bash/mentro
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completion/zsh/_korval completion/zsh/_mentro DESTINATION ${zsh_completions})
  install(FILES completion/fish/korval.fish completion/fish/mentro.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  if(QIM_DEBIAN_PACKAGE)
    # The manual pages and changelog compressed, the copyright file in
    # Debian's form.
    install(FILES ${PROJECT_BINARY_DIR}/doc/korval.1.gz ${PROJECT_BINARY_DIR}/doc/mentro.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz README.md packaging/debian/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES doc/korval.1 doc/mentro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  qim_install_record_end()
endif()

if(QIM_DEBIAN_PACKAGE)
  # Debian's hardening flags, on every library and program of the tools.
  include(CheckPIESupported)
  check_pie_supported()
  set_property(TARGET qim_code PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(qim_code INTERFACE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  target_link_options(qim_code INTERFACE -Wl,-z,relro,-z,now)
  # Debian strips its binaries of the compiler's notes too.
  foreach(program korval mentro)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")"
            COMPONENT Unspecified)
  endforeach()
endif()

set(CPACK_PACKAGE_CONTACT "korval and mentro developers <maintainers@qimtools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "identify and strip QIM sprite container files")
set(CPACK_PACKAGE_DESCRIPTION "korval prints the 32-bit ID that a QIM file declares, or an MD5 checksum
of its content that does not change when sprites are stripped. mentro
copies a container-version-2 QIM file without the real sprites of the
colour depths and zoom levels that were not asked for.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_QIM_STRIP ${CMAKE_STRIP})
if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
