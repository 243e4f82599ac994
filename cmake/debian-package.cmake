# `cpack -G DEB` in the build tree: pellowin-radio_<version>_amd64.deb, installing under /usr.
# Its dependencies are the shared libraries the program links (dpkg-shlibdeps, so fdk-aac's
# non-free package among them) and the font it loads at run time; the CJK font it falls back to is
# recommended (without it, Chinese, Japanese and Korean show as "?").
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellowin-radio)
set(CPACK_PACKAGE_VENDOR "Pellowin Radio")
set(CPACK_PACKAGE_CONTACT "Pellowin Radio developers <radio@pellowin.net>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wqy-microhei)
# The package's summary is the project's description; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION "One small window plays the Pellowin Radio live stream in high or low quality,
with a volume slider, and shows the service's request queue. Requests typed
into the window are pushed to the queue; Shift moves the queue on.")
include(CPack)
