// The process entry shared by every desktop shell: builds the window settings around the one App,
// runs the shell and turns its outcome into the exit status.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "app/app.hpp"
#include "app/shell.hpp"

namespace orvask {

// The settings of the main window: title "Orvask", 960x720 (at least 640x500), the opaque
// background #F4F6F9, the page files and their policy, `startup` of `app` and `app` bound.
ShellSettings appShellSettings(App& app, std::span<const PageFile> pageFiles,
                               std::string_view contentSecurityPolicy);

// Runs `shell` with appShellSettings until the window is closed. Returns the exit status: 0 after
// a normal close; when the run fails, "Error: <text>" goes to `err` and the status is 1.
int runApp(Shell& shell, App& app, std::span<const PageFile> pageFiles,
           std::string_view contentSecurityPolicy, std::ostream& err);

}  // namespace orvask
