# `cmake --install`: the program, its menu entry, its icon in the hicolor theme and its
# AppStream description, under CMAKE_INSTALL_PREFIX (or --prefix) and DESTDIR. The interface is
# in the program; nothing else is needed at run time. The files are named after the
# application's identifier, which the window also gives as its program class.
include(GNUInstallDirs)
set(CORVALITH_APP_ID com.corvalith.launcher)
set(CORVALITH_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(CORVALITH_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS corvalith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu's icons, scaled from the window's icon when the program is built.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(corvalith_icon_sizes ${CORVALITH_PACKAGING}/icon_sizes.cpp)
target_link_libraries(corvalith_icon_sizes PRIVATE PkgConfig::PIXBUF)
set(CORVALITH_ICON_SIZES 16 24 32 48 64 128 256 512)
set(CORVALITH_ICON_FILES)
foreach(size IN LISTS CORVALITH_ICON_SIZES)
  list(APPEND CORVALITH_ICON_FILES ${CORVALITH_PACKAGING_OUT}/icons/${size}x${size}/apps/${CORVALITH_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${CORVALITH_ICON_FILES}
  COMMAND corvalith_icon_sizes ${CORVALITH_ICONS}/app-icon.png ${CORVALITH_PACKAGING_OUT}/icons
    ${CORVALITH_APP_ID} ${CORVALITH_ICON_SIZES}
  DEPENDS corvalith_icon_sizes ${CORVALITH_ICONS}/app-icon.png
  COMMENT "Scaling the menu's icons"
  VERBATIM)
add_custom_target(corvalith_icons ALL DEPENDS ${CORVALITH_ICON_FILES})
foreach(size IN LISTS CORVALITH_ICON_SIZES)
  install(FILES ${CORVALITH_PACKAGING_OUT}/icons/${size}x${size}/apps/${CORVALITH_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The release it describes is this build's version.
configure_file(${CORVALITH_PACKAGING}/${CORVALITH_APP_ID}.metainfo.xml.in
  ${CORVALITH_PACKAGING_OUT}/${CORVALITH_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CORVALITH_PACKAGING_OUT}/${CORVALITH_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man page: its options and environment are the program's own --help.
set(CORVALITH_MAN_PAGE ${CORVALITH_PACKAGING_OUT}/corvalith.1)
add_custom_command(
  OUTPUT ${CORVALITH_MAN_PAGE}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/man_page.py $<TARGET_FILE:corvalith>
    ${CORVALITH_PACKAGING}/corvalith.1.in ${PROJECT_VERSION} ${CORVALITH_MAN_PAGE}
  DEPENDS corvalith ${CORVALITH_PACKAGING}/corvalith.1.in ${CMAKE_SOURCE_DIR}/tools/man_page.py
  COMMENT "Writing the man page"
  VERBATIM)
add_custom_target(corvalith_man_page ALL DEPENDS ${CORVALITH_MAN_PAGE})
install(FILES ${CORVALITH_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CORVALITH_DESKTOP_OUT ${CORVALITH_PACKAGING_OUT}/${CORVALITH_APP_ID}.desktop)
install(CODE "
  set(CORVALITH_DESKTOP_TEMPLATE [[${CORVALITH_PACKAGING}/${CORVALITH_APP_ID}.desktop.in]])
  set(CORVALITH_DESKTOP_OUT [[${CORVALITH_DESKTOP_OUT}]])
  set(CORVALITH_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  include([[${CORVALITH_PACKAGING}/desktop_entry.cmake]])")
install(FILES ${CORVALITH_DESKTOP_OUT} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Installs into a temporary DESTDIR, checks the files with the desktop's own validators and
# starts the installed program.
add_test(NAME install_desktop_files
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/packaging/install_test.py
    --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR}
    --id ${CORVALITH_APP_ID} --version ${PROJECT_VERSION})
set_tests_properties(install_desktop_files PROPERTIES TIMEOUT 300)
