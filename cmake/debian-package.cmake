# `cpack -G DEB` in the build tree: pellowin-radio_<version>-1_amd64.deb, installing under /usr.
# Its dependencies are the shared libraries the program links (dpkg-shlibdeps; with the static
# prefix, all of them from Debian's main component) and the font it loads at run time; the CJK
# font it falls back to is recommended (without it, Chinese, Japanese and Korean show as "?").
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellowin-radio)
set(CPACK_PACKAGE_VENDOR "Pellowin Radio")
set(CPACK_PACKAGE_CONTACT "Pellowin Radio developers <radio@pellowin.net>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first packaging of each version: the package is not Debian-native, so its changelog is
# changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wqy-microhei)
# The package's summary is the project's description; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION "One small window plays the Pellowin Radio live stream in high or low quality,
with a volume slider, and shows the service's request queue. Requests typed
into the window are pushed to the queue; Shift moves the queue on.")

# What Debian's policy asks of every package's documentation: the machine-readable copyright
# file, which also names every library linked into the program, and the changelog, one entry for
# this version; lintian's overrides, each with its reason.
include(${CMAKE_CURRENT_LIST_DIR}/gzip.cmake)
set(PELLOWIN_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
execute_process(COMMAND date -u -R -d "${PELLOWIN_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE PELLOWIN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
configure_file(data/changelog.Debian.in changelog.Debian @ONLY)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/pellowin-radio)
pellowin_gzip(${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz data/copyright DESTINATION ${doc_dir})
install(FILES data/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME pellowin-radio)

include(CPack)
