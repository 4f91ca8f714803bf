# cmake --install puts both programs, the launcher entry, the icons, the file
# type of unfinished downloads and a man page each under the prefix. The
# launcher names the installed program, so it keeps working when the source
# tree moves; the prefix is the one given at install time.
include(GNUInstallDirs)

install(TARGETS halvern halvern-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(res ${CMAKE_SOURCE_DIR}/res)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${res}/halvern.desktop.in\" entry)
  string(REPLACE \"@HALVERN_PROGRAM@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halvern\"
    entry \"\${entry}\")
  set(target \"\${root}/${CMAKE_INSTALL_DATADIR}/applications/halvern.desktop\")
  message(STATUS \"Installing: \${target}\")
  file(WRITE \"\${target}\" \"\${entry}\")
")
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${res}/icons/halvern-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME halvern.png)
endforeach()
install(FILES ${res}/icons/halvern.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# .torrent itself is a type the system already defines; only ours is added.
install(FILES ${res}/halvern-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME halvern.xml)
install(FILES ${CMAKE_SOURCE_DIR}/docs/halvern.1 ${CMAKE_SOURCE_DIR}/docs/halvern-headless.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The desktop's caches, when installing for this machine rather than into a
# staging folder; a desktop without the tools reads the files itself.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
    find_program(update_desktop update-desktop-database)
    find_program(update_mime update-mime-database)
    if(update_desktop)
      execute_process(COMMAND \${update_desktop} \"\${share}/applications\" OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(update_mime)
      execute_process(COMMAND \${update_mime} \"\${share}/mime\" OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
")
