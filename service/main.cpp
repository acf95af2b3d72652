// The program's entry. "INSTALL" / "UNINSTALL" (after "/" or "-") install or
// remove the systemd unit; without a switch the service runs in the
// foreground, which is how systemd starts it and how it is tried by hand.
#include <iostream>

#include "ServiceHost.h"
#include "SysUtils.h"
#include "uKDR.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  std::string program = ExtractFileName(ParamStr(0));
  if (program.empty()) program = "keldrun";
  for (int i = 1; i <= ParamCount(); ++i)
    if (ParamStr(i) == "--help" || ParamStr(i) == "-h") {
      std::cout << UsageText(program);
      return 0;
    }
  // A mistyped switch must not start the service.
  if (const int bad = UnknownArgument()) {
    std::cerr << program << ": unknown argument \"" << ParamStr(bad) << "\"\n" << UsageText(program);
    return 2;
  }
  // No failure at start-up (descriptors or threads exhausted) ends in an abort.
  try {
    TServiceApplication& app = ServiceApplication();
    if (!app.DelayInitialize || app.Installing()) app.Initialize();
    // An exception that escapes a tick goes to the journal under the program's name.
    TMainLoop::Main().OnTickError = [](const std::string& msg) {
      std::cerr << ExtractFileName(ExeFileName()) << ": " << msg << std::endl;
    };
    TKeldrun service;
    app.CreateForm(&service);
    return app.Run();
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << program << ": unknown error" << std::endl;
  }
  return 1;
}
