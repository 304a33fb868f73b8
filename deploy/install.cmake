# Installing the client (cmake --install) and packaging it (cpack): the layout the program
# looks things up in, relative to itself.
#
#   bin/orvan                         the program (run path ../lib/orvan)
#   lib/orvan/libApp.so               the client
#   lib/orvan/libproxyengine.so       the engine, opened by the client at start
#   lib/orvan/orvan-proxy-guard       restores the user's proxy settings if the client dies
#   lib/orvan/orvan-capture-helper    opens the device that captures all traffic (as root)
#   share/polkit-1/actions/org.orvan.capture.policy
#                                     lets the client start it through pkexec
#   share/orvan/assets/               configuration, templates, country data, pictures
#   share/applications/orvan.desktop  the menu entry
#   share/icons/hicolor/*/apps/       the icon
#   share/doc/orvan/                  the licences of the data and pictures shipped
if(ORVAN_ENGINE_ONLY)
  return()
endif()
# On macOS the same pieces go into an app bundle instead.
if(APPLE)
  include("${CMAKE_CURRENT_LIST_DIR}/macos/bundle.cmake")
  return()
endif()

include(GNUInstallDirs)
set(ORVAN_INSTALL_LIBDIR "lib/orvan")

install(TARGETS orvan RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS App proxyengine LIBRARY DESTINATION "${ORVAN_INSTALL_LIBDIR}")
install(TARGETS orvan-proxy-guard RUNTIME DESTINATION "${ORVAN_INSTALL_LIBDIR}")
install(TARGETS orvan-capture-helper RUNTIME DESTINATION "${ORVAN_INSTALL_LIBDIR}")
# polkit names the one program its action may start by its absolute path, known only when
# installing (cpack installs under /usr, a developer wherever --prefix says). polkit reads
# actions from /usr/share/polkit-1/actions alone: under another prefix the file has to be
# linked there by hand (docs/capture.md).
set(ORVAN_POLICY_TEMPLATE "${CMAKE_SOURCE_DIR}/capture-helper/org.orvan.capture.policy.in")
set(ORVAN_POLICY_MADE "${CMAKE_BINARY_DIR}/capture-helper/org.orvan.capture.policy")
install(CODE "
  set(ORVAN_CAPTURE_HELPER_PATH \"\${CMAKE_INSTALL_PREFIX}/${ORVAN_INSTALL_LIBDIR}/orvan-capture-helper\")
  configure_file(\"${ORVAN_POLICY_TEMPLATE}\" \"${ORVAN_POLICY_MADE}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions\"
       TYPE FILE FILES \"${ORVAN_POLICY_MADE}\")")
install(DIRECTORY "${ORVAN_ASSETS_DIR}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/orvan/assets")
install(FILES "${CMAKE_SOURCE_DIR}/deploy/linux/orvan.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${ORVAN_ASSETS_DIR}/logo.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps"
        RENAME orvan.png)
install(FILES "${CMAKE_SOURCE_DIR}/tools/icon-assets/logo.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME orvan.svg)
install(FILES "${CMAKE_SOURCE_DIR}/docs/assets.md" "${CMAKE_SOURCE_DIR}/docs/country-data.md"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/orvan")

# A Debian package of the above; the libraries it needs are found by dpkg-shlibdeps, the
# rest is declared.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvan")
set(CPACK_PACKAGE_VENDOR "Orvan")
set(CPACK_PACKAGE_CONTACT "Orvan developers <dev@orvan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Orvan network-acceleration service")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ORVAN_BIN_DIR}")
# Chinese glyphs, the proxy settings' schema, the system's certificates and a secret store
# are needed at run time but linked by nothing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-wqy-microhei, gsettings-desktop-schemas, ca-certificates, qt6-qpa-plugins")
# pkexec starts the capture helper; without it only a client run as root captures.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | kwalletmanager, qt6-translations-l10n, pkexec")
include(CPack)
