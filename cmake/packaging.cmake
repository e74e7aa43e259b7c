# Installing as a desktop application (`cmake --install`) and the Debian
# package (`cpack -G DEB`): the executable, the desktop entry, the icons (drawn
# by the program's own icon code at build time) and the AppStream metadata.
include(GNUInstallDirs)

set(VELLAMOR_APP_ID "example.vellamor.Vellamor")

# The icon theme folder, rendered by the freshly built program. HOME is unset
# for the run so the program leaves the builder's files alone.
set(icon_dir "${CMAKE_BINARY_DIR}/icons/hicolor")
set(icon_files)
foreach(size 16 22 24 32 48 64 128 256 512)
  list(APPEND icon_files "${icon_dir}/${size}x${size}/apps/vellamor.png")
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E env --unset=HOME $<TARGET_FILE:vellamor> icon "${icon_dir}"
  DEPENDS vellamor
  COMMENT "Drawing the application icons"
  VERBATIM)
add_custom_target(vellamor_icons ALL DEPENDS ${icon_files})

configure_file(${CMAKE_SOURCE_DIR}/packaging/${VELLAMOR_APP_ID}.metainfo.xml
  ${CMAKE_BINARY_DIR}/packaging/${VELLAMOR_APP_ID}.metainfo.xml @ONLY)

install(TARGETS vellamor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vellamor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VELLAMOR_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${icon_dir} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The Debian package. Libraries the program links come from dpkg-shlibdeps
# (real package names of the machine that builds it, Debian 12 here); the
# rest are what it starts or opens at run time: curl fetches speech models;
# without dbus-send or gsettings the program falls back (opens the folder
# instead of showing the file in it, keeps its own light/dark choice).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vellamor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Vellamor developers")
set(CPACK_PACKAGE_CONTACT "The Vellamor developers <hello@vellamor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screen recorder and video editor")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Screen recorder and video editor\n Vellamor records a display, a window or an area of the screen, with the\n camera, the microphone and the system sound, and turns the recording into a\n finished video: automatic zooms, a smoothed cursor, keystroke badges,\n captions, backgrounds, a camera bubble and voice-over. It exports MP4, MOV\n or GIF.")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vellamor.example")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libegl-mesa0, libgl1-mesa-dri, pocketsphinx-en-us, xdg-utils, zenity, curl, fonts-dejavu-core, fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "xdg-user-dirs, gnome-keyring, pulseaudio | pipewire-pulse, dbus-bin, libglib2.0-bin")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
include(CPack)
