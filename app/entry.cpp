// The process entry: window settings, the shell's run and the exit status.
#include "app/entry.hpp"

namespace orvask {

ShellSettings appShellSettings(App& app, std::span<const PageFile> pageFiles,
                               std::string_view contentSecurityPolicy) {
  ShellSettings s;
  s.title = "Orvask";
  s.width = 960;
  s.height = 720;
  s.minWidth = 640;
  s.minHeight = 500;
  s.background = Rgba{244, 246, 249, 255};
  s.pageFiles = pageFiles;
  s.contentSecurityPolicy = std::string(contentSecurityPolicy);
  s.startup = [&app](Shell& ctx) { app.startup(ctx); };
  s.bound = &app;
  return s;
}

int runApp(Shell& shell, App& app, std::span<const PageFile> pageFiles,
           std::string_view contentSecurityPolicy, std::ostream& err) {
  const ShellSettings settings = appShellSettings(app, pageFiles, contentSecurityPolicy);
  app.attach(shell);
  if (auto run = shell.Run(settings); !run) {
    err << "Error: " << run.error().message() << '\n' << std::flush;
    // A run that could not start is a failure, and the exit status says so.
    return 1;
  }
  return 0;
}

}  // namespace orvask
