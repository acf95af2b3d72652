#pragma once
// Service messages beside the executable, and starting and stopping the
// installed service through systemctl with a bounded wait.
#include <string>

// The service name used by the start, stop and delete steps.
extern std::string ServiceInstanceName;
// Full path of "servicemsg.txt"; the executable's folder on the first message
// when empty.
extern std::string ServiceMsgFile;

// Appends Msg and CR LF to the service-message file; a message beginning with
// ">>" is preceded by an empty line. Raises EInOutError when it cannot write.
void ServiceMessage(const std::string& Msg);

// Starts the service and waits until systemd reports it active. True when it
// was seen running; otherwise *Why, when given, tells what went wrong.
// MachineName empty: this computer.
bool StartInstalledService(const std::string& MachineName, const std::string& ServiceName,
                           std::string* Why = nullptr);
// Stops the service and waits until it is inactive. True when it was seen
// stopped; False when the stop request is refused (no such unit). When it was
// not seen stopped and systemd still reports it running or changing state,
// *StillRunning, when given, tells so and what systemd answered.
bool StopInstalledService(const std::string& MachineName, const std::string& ServiceName,
                          std::string* StillRunning = nullptr);

// Bound on the total wait of the two calls above, in milliseconds:
// KELDRUN_SERVICE_WAIT in seconds, 60 by default.
unsigned ServiceWaitLimitMs();
