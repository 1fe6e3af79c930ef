# Every outside library, found once; targets link the imported names below.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
    libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-xfixes xcb-xtest xcb-keysyms)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
# The benchmark peer of the XML reader; used by bench/ only.
find_package(pugixml REQUIRED)
