# The WebView2 parts of the Windows build: the SDK fetched with dotnet, the adapter, orvask.exe
# and their tests under wine. Included from this folder's CMakeLists.txt on Windows only.
set(ORVASK_WEBVIEW2_VERSION 1.0.2903.40)  # keep equal to webview2_sdk.csproj
find_program(ORVASK_DOTNET dotnet)
find_package(Python3 COMPONENTS Interpreter)
if(NOT ORVASK_DOTNET OR NOT EXISTS "${ORVASK_DOTNET}" OR NOT Python3_Interpreter_FOUND)
  # scripts/test says the same in its summary.
  message(WARNING "orvask.exe and the WebView2 tests are not built: the WebView2 SDK is fetched "
                  "with dotnet (the .NET SDK, https://dotnet.microsoft.com/download) and read with "
                  "python3, and one of them is missing")
  return()
endif()

# The restore runs at build time, in this tree only: the project file is copied here so that
# dotnet's own files stay out of the sources.
set(wv2_dir ${CMAKE_CURRENT_BINARY_DIR}/webview2)
set(wv2_pkg ${CMAKE_BINARY_DIR}/nuget/microsoft.web.webview2/${ORVASK_WEBVIEW2_VERSION})
set(wv2_header ${wv2_pkg}/build/native/include/WebView2.h)
set(wv2_loader ${wv2_pkg}/build/native/x64/WebView2Loader.dll)
set(wv2_license ${wv2_pkg}/LICENSE.txt)
configure_file(webview2_sdk.csproj ${wv2_dir}/webview2_sdk.csproj COPYONLY)
add_custom_command(
  OUTPUT ${wv2_header} ${wv2_loader}
  COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
          DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
          ${ORVASK_DOTNET} restore ${wv2_dir}/webview2_sdk.csproj
          --packages ${CMAKE_BINARY_DIR}/nuget --verbosity quiet
  COMMAND ${CMAKE_COMMAND} -E touch ${wv2_header} ${wv2_loader}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/webview2_sdk.csproj
  COMMENT "Fetching the WebView2 SDK ${ORVASK_WEBVIEW2_VERSION} with dotnet restore"
  VERBATIM)

# What mingw needs beside the header: __uuidof for its interfaces, and do-nothing bases for the
# adapter's fakes.
set(wv2_glue ${CMAKE_CURRENT_BINARY_DIR}/webview2_glue)
add_custom_command(
  OUTPUT ${wv2_glue}/webview2_uuids.h ${wv2_glue}/webview2_unimplemented.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/webview2_glue.py ${wv2_header}
          ${wv2_glue}
  DEPENDS ${wv2_header} ${CMAKE_CURRENT_SOURCE_DIR}/webview2_glue.py
  COMMENT "Reading the WebView2 header's interfaces"
  VERBATIM)
add_custom_target(orvask_webview2_sdk
  DEPENDS ${wv2_header} ${wv2_loader} ${wv2_glue}/webview2_uuids.h
          ${wv2_glue}/webview2_unimplemented.h)

# The adapter: the one library that includes WebView2.h.
add_library(orvask_webview2 STATIC webview2_adapter.cpp)
add_dependencies(orvask_webview2 orvask_webview2_sdk)
target_include_directories(orvask_webview2 SYSTEM PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/mingw ${wv2_pkg}/build/native/include ${wv2_glue})
target_link_libraries(orvask_webview2 PUBLIC orvask_win32_host ole32 shlwapi)

# orvask.exe, a windowed program, with the loader and the SDK's licence beside it. The loader is
# loaded by its full path at run time, so a missing one is reported rather than refused by the
# system before the program starts; the SDK's static loader was built for another compiler's
# runtime and does not link with mingw.
add_executable(orvask WIN32 main_win32.cpp win32_shell.cpp quick_access_win32.cpp
                             desktop_services_win32.cpp)
target_link_libraries(orvask PRIVATE orvask_webview2 orvask_app orvask_page_files orvask_tray_menu
                                     orvask_win32_parts orvask_win32_resources dwmapi shell32 uuid)
add_custom_command(TARGET orvask POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${wv2_loader} $<TARGET_FILE_DIR:orvask>/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${wv2_license}
          $<TARGET_FILE_DIR:orvask>/WebView2-LICENSE.txt
  VERBATIM)

# What Explorer, the taskbar and Settings > Apps read of the program: its icon and version.
find_program(ORVASK_WRESTOOL wrestool)
find_program(ORVASK_ICOTOOL icotool)
if(ORVASK_WRESTOOL AND ORVASK_ICOTOOL)
  add_test(NAME win32.resources
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows/tests/exe_resources.sh
            $<TARGET_FILE:orvask> ${PROJECT_VERSION})
  set_tests_properties(win32.resources PROPERTIES LABELS unit TIMEOUT 60)
else()
  message(STATUS "win32.resources: wrestool or icotool (icoutils) not found, not registered")
endif()

# The adapter against fakes of the control's interfaces.
orvask_test(webview2_adapter_tests LABEL unit TIMEOUT 120
  SOURCES webview2_adapter_test.cpp
  LIBS orvask_webview2)

# Without a runtime (as under wine) the run offers its download; declined, it fails.
find_program(ORVASK_XVFB Xvfb)
find_program(ORVASK_XDOTOOL xdotool)
if(ORVASK_XVFB AND ORVASK_XDOTOOL)
  add_test(NAME win32.missing_runtime
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/missing_runtime.sh ${ORVASK_RUN}
            $<TARGET_FILE:orvask>)
  set_tests_properties(win32.missing_runtime PROPERTIES LABELS window TIMEOUT 300
    RESOURCE_LOCK win32_x11) # one wine window test at a time: they share the tree's wine server
endif()

# The real orvask.exe beside a stand-in loader and runtime (testing/fake_webview2_loader.cpp),
# in a folder of its own: the window, its page session and its end, under wine and Xvfb.
add_library(orvask_fake_webview2_loader SHARED testing/fake_webview2_loader.cpp
                                               testing/fake_webview2_loader.def)
set_target_properties(orvask_fake_webview2_loader PROPERTIES
  OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-runtime)
target_link_libraries(orvask_fake_webview2_loader PRIVATE orvask_webview2)
target_link_options(orvask_fake_webview2_loader PRIVATE -static)
add_custom_target(orvask_fake_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:orvask> ${CMAKE_BINARY_DIR}/fake-runtime/
  DEPENDS orvask orvask_fake_webview2_loader
  VERBATIM)
# A start that fails shows a box and writes the log: without the loader, and with a runtime whose
# environment cannot be made.
if(ORVASK_XVFB AND ORVASK_XDOTOOL)
  add_test(NAME win32.startup_errors
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/startup_errors.sh ${ORVASK_RUN}
            $<TARGET_FILE:orvask> ${CMAKE_BINARY_DIR}/fake-runtime/orvask.exe
            ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(win32.startup_errors PROPERTIES LABELS window TIMEOUT 300
    RESOURCE_LOCK win32_x11)
endif()
if(ORVASK_XVFB)
  add_test(NAME win32.window_session
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_session.sh ${ORVASK_RUN}
            ${CMAKE_BINARY_DIR}/fake-runtime/orvask.exe)
  set_tests_properties(win32.window_session PROPERTIES LABELS window TIMEOUT 300
    RESOURCE_LOCK win32_x11)
  add_test(NAME win32.move_session
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/move_session.sh ${ORVASK_RUN}
            ${CMAKE_BINARY_DIR}/fake-runtime/orvask.exe)
  set_tests_properties(win32.move_session PROPERTIES LABELS window TIMEOUT 300
    RESOURCE_LOCK win32_x11)
endif()
