// The program's entry. "INSTALL" / "UNINSTALL" (after "/" or "-") install or
// remove the systemd unit; without a switch the service runs in the
// foreground, which is how systemd starts it and how it is tried by hand.
#include <iostream>

#include "ServiceHost.h"
#include "SysUtils.h"
#include "uKDR.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  TServiceApplication& app = ServiceApplication();
  if (!app.DelayInitialize || app.Installing()) app.Initialize();
  // An exception that escapes a tick goes to the journal under the program's name.
  TMainLoop::Main().OnTickError = [](const std::string& msg) {
    std::cerr << ExtractFileName(ExeFileName()) << ": " << msg << std::endl;
  };
  TKeldrun service;
  app.CreateForm(&service);
  return app.Run();
}
