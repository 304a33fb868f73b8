# The macOS app bundle, made by `cmake --install <build> --prefix <folder>` in the layout
# the client looks things up in, relative to itself:
#
#   Orvan.app/Contents/Info.plist                    identifier, version, icon; a Dock app
#   Orvan.app/Contents/MacOS/orvan                   the program (run path ../Frameworks)
#   Orvan.app/Contents/MacOS/orvan-proxy-guard       found beside the program
#   Orvan.app/Contents/Frameworks/libApp.dylib       the client
#   Orvan.app/Contents/Frameworks/libproxyengine.dylib   opened by the client at start
#   Orvan.app/Contents/Resources/assets/             configuration, templates, country data, pictures
#   Orvan.app/Contents/MacOS/assets                  a link to ../Resources/assets, where the
#                                                    client looks (beside the program)
#   Orvan.app/Contents/Resources/orvan.icns          the icon, from our logo
#
# Qt and the other libraries stay where Homebrew keeps them: each program and library
# carries the folders it was linked from as run paths. `macdeployqt Orvan.app` copies them
# into the bundle for a Mac without Homebrew.
set(ORVAN_BUNDLE_IDENTIFIER "app.orvan.desktop" CACHE STRING "The macOS bundle identifier")
# Qt 6 runs on macOS 11 and later.
set(ORVAN_MACOS_MINIMUM "11.0" CACHE STRING "Oldest macOS the bundle declares it runs on")
set(bundle_contents "Orvan.app/Contents")

set_target_properties(orvan PROPERTIES INSTALL_RPATH "@executable_path/../Frameworks"
                                       INSTALL_RPATH_USE_LINK_PATH TRUE)
set_target_properties(App proxyengine orvan-proxy-guard PROPERTIES INSTALL_RPATH_USE_LINK_PATH TRUE)

install(TARGETS orvan orvan-proxy-guard RUNTIME DESTINATION "${bundle_contents}/MacOS")
install(TARGETS App proxyengine LIBRARY DESTINATION "${bundle_contents}/Frameworks")
install(DIRECTORY "${ORVAN_ASSETS_DIR}/" DESTINATION "${bundle_contents}/Resources/assets")
install(CODE "
  file(CREATE_LINK ../Resources/assets
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bundle_contents}/MacOS/assets\" SYMBOLIC)")

configure_file("${CMAKE_CURRENT_LIST_DIR}/Info.plist.in" "${CMAKE_BINARY_DIR}/Info.plist" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/Info.plist" DESTINATION "${bundle_contents}")

set(bundle_icon "${CMAKE_BINARY_DIR}/orvan.icns")
add_custom_command(
  OUTPUT "${bundle_icon}"
  COMMAND "${CMAKE_COMMAND}" -E env "RSVG_CONVERT=${ORVAN_RSVG_CONVERT}"
          "${ORVAN_PICTURE_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/make-icns.py"
          "${CMAKE_SOURCE_DIR}/tools/icon-assets/logo.svg" "${bundle_icon}"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make-icns.py" "${CMAKE_SOURCE_DIR}/tools/icon-assets/logo.svg"
  COMMENT "Writing the bundle's icon orvan.icns"
  VERBATIM)
add_custom_target(bundle_icon ALL DEPENDS "${bundle_icon}")
install(FILES "${bundle_icon}" DESTINATION "${bundle_contents}/Resources")
