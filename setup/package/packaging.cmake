# The Debian packages, built by CPack from the install() rules of the whole tree:
#   cmake --build <dir> --target package     (or: cpack -G DEB -B <out> --config <dir>/CPackConfig.cmake)
# Every install() rule without a COMPONENT goes into the main package; the server product's
# package holds what is installed with COMPONENT server.
set(STELLWICK_PACKAGE_DIR "${STELLWICK_PACKAGE_PREFIX}/${STELLWICK_INSTALL_DIR}")
# Where a removal keeps the clean-up's runner for the purge that may follow.
set(STELLWICK_PURGE_DIR "/var/lib/stellwick/uninstall")
# The machine registry's file, which the scripts name when they cannot clean it.
set(STELLWICK_MACHINE_HIVE "/var/lib/stellwick/registry/machine.hive")
set(STELLWICK_MAINTAINER "Stellwick maintainers <maintainers@users.noreply.c-seed-2093fa51.example>")

set(package_source ${CMAKE_CURRENT_LIST_DIR})
set(package_build ${CMAKE_BINARY_DIR}/package)

# One package's control files: maintainer scripts with the shared part pasted in, the copyright
# and the compressed changelog (of a native package) in its documentation folder.
function(stellwick_package_files component package prefix)
  set(version ${PROJECT_VERSION})
  set(maintainer ${STELLWICK_MAINTAINER})
  file(READ ${package_source}/common.sh.in common)
  string(CONFIGURE "${common}" STELLWICK_SCRIPT_COMMON @ONLY)
  set(scripts)
  foreach(script postinst prerm postrm)
    configure_file(${package_source}/${prefix}.${script}.in ${package_build}/${component}/${script}
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND scripts ${package_build}/${component}/${script})
  endforeach()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${scripts}" PARENT_SCOPE)

  configure_file(${package_source}/changelog.in ${package_build}/${component}/changelog @ONLY)
  set(gz ${package_build}/${component}/changelog.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9nc ${package_build}/${component}/changelog > ${gz}
    DEPENDS ${package_build}/${component}/changelog
    VERBATIM)
  add_custom_target(${component}_changelog ALL DEPENDS ${gz})
  install(FILES ${package_source}/copyright ${gz}
          DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

stellwick_package_files(${STELLWICK_PACKAGE} ${STELLWICK_PACKAGE} stellwick)
# What lintian takes for a fault and is none, each with its reason.
install(FILES ${package_source}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ${STELLWICK_PACKAGE})
# The service's documentation, which its unit names.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/${STELLWICK_PACKAGE})
# Where systemd is not the init, an init script starts the service at boot through the
# platform's own service backend; it is the administrator's to change.
configure_file(${package_source}/stellsvc.init.in ${package_build}/stellsvc.init @ONLY)
install(PROGRAMS ${package_build}/stellsvc.init DESTINATION /etc/init.d RENAME stellsvc)
set_property(GLOBAL APPEND PROPERTY STELLWICK_CONFFILES /etc/init.d/stellsvc)
stellwick_package_files(server ${STELLWICK_SERVER_PACKAGE} server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${STELLWICK_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Tallowmere")
set(CPACK_PACKAGE_CONTACT ${STELLWICK_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${STELLWICK_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${STELLWICK_PACKAGE} server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${STELLWICK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

string(TOUPPER ${STELLWICK_PACKAGE} main)
set(CPACK_DEBIAN_${main}_PACKAGE_NAME ${STELLWICK_PACKAGE})
# Files the rules install below /etc (listed in the global property STELLWICK_CONFFILES) are the
# administrator's to change: the package marks them as conffiles.
get_property(conffiles GLOBAL PROPERTY STELLWICK_CONFFILES)
if(conffiles)
  list(JOIN conffiles "\n" conffiles_text)
  file(WRITE ${package_build}/${STELLWICK_PACKAGE}/conffiles "${conffiles_text}\n")
  list(APPEND CPACK_DEBIAN_${main}_PACKAGE_CONTROL_EXTRA
       ${package_build}/${STELLWICK_PACKAGE}/conffiles)
endif()
# The console's menu action for administrators starts it through pkexec (--keep-cwd since 121);
# The console's menu action for administrators starts it through pkexec (--keep-cwd since 121);
# the monitor opens the logs and the About link with xdg-open; an upgrade tells the users whose
# tray monitors it ended through gdbus.
set(CPACK_DEBIAN_${main}_PACKAGE_RECOMMENDS "pkexec (>= 121), xdg-utils, libglib2.0-bin")
# Continuation lines without their leading blank: CPack adds it.
set(CPACK_DEBIAN_${main}_DESCRIPTION "online certificate-revocation checking
Stellwick tells every program that asks the revocation dispatcher whether a
certificate is revoked: a validation service asks OCSP responders, with a
response cache and a CRL fallback, in the name of the calling user, and a
revocation provider carries each question to it.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ${STELLWICK_SERVER_PACKAGE})
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "${STELLWICK_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SERVER_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "online certificate-revocation checking, server product
With the server product installed, the Stellwick service keeps the CRLs of
the locations in the system user's settings current, over http or ldap, and
answers the system user from them when no OCSP responder decides.")

include(CPack)
