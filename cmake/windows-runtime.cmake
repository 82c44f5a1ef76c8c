# The files a Windows program folder needs beside qorv.exe, qorv-cli.exe, update.exe and
# MsgDlg.dll: Qt's libraries and the plug-ins the window loads, the MinGW runtime the Qt
# libraries and ours are linked against, and Qt's Chinese texts. Nothing else: the
# program uses libcurl (not Qt) for HTTP, so no TLS or network-information plug-in; it
# draws its own icons, so no image-format plug-in. The test programs get the same files
# and the offscreen platform they run on.

# The MinGW runtime, where the compiler keeps it.
set(QORV_MINGW_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    # libwinpthread lives with the MinGW headers, not with the compiler.
    find_file(path_${dll} ${dll} PATHS /usr/${QORV_MINGW_TRIPLET}/lib NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
    set(path ${path_${dll}})
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW runtime ${dll} not found")
  endif()
  list(APPEND QORV_MINGW_RUNTIME ${path})
endforeach()

# Qt's Chinese texts for its own dialogs (确定, 取消): the same .qm files as the build
# machine's Qt of this version (Debian's qt6-translations-l10n); they do not depend on
# the platform.
find_file(QORV_QT_ZH_CN qtbase_zh_CN.qm PATHS /usr/share/qt6/translations NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT QORV_QT_ZH_CN)
  message(FATAL_ERROR "qtbase_zh_CN.qm not found (Debian package qt6-translations-l10n)")
endif()

# qorv_copy_windows_runtime(NAME DIR PLATFORM-PLUGINS...): a custom target that puts the
# runtime and the given platform plug-ins into DIR.
function(qorv_copy_windows_runtime name dir)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles ${dir}/translations
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Network>
      ${QORV_MINGW_RUNTIME} ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> ${dir}/styles
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QORV_QT_ZH_CN} ${dir}/translations)
  foreach(platform ${ARGN})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${platform}> ${dir}/platforms)
  endforeach()
  add_custom_target(${name} ALL ${commands} COMMENT "Windows runtime in ${dir}" VERBATIM)
endfunction()

qorv_copy_windows_runtime(qorv_windows_runtime ${QORV_BIN_DIR} Qt6::QWindowsIntegrationPlugin)
# The test programs run with the offscreen platform (Wine needs no display for them), and
# those that use Qt's test library (signal spies, key clicks) need it beside them.
qorv_copy_windows_runtime(qorv_windows_test_runtime ${CMAKE_BINARY_DIR}/tests
  Qt6::QOffscreenIntegrationPlugin Qt6::QWindowsIntegrationPlugin)
add_custom_command(TARGET qorv_windows_test_runtime POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::Test> ${CMAKE_BINARY_DIR}/tests VERBATIM)
# The demo site (tools/, the tests start it) needs Qt's core library and the MinGW runtime
# beside it.
if(TARGET qorv-demo-site)
  add_custom_target(qorv_windows_tools_runtime ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::Core> ${QORV_MINGW_RUNTIME} ${CMAKE_BINARY_DIR}/tools
    COMMENT "Windows runtime in ${CMAKE_BINARY_DIR}/tools" VERBATIM)
endif()
