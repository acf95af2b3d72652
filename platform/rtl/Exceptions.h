#pragma once
// The exception hierarchy every module raises and catches. One base class that
// carries a message text; the kinds below it name where a failure came from.
#include <stdexcept>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
  explicit Exception(std::string msg) : Message(std::move(msg)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// Bad text given to a strict conversion (a number or date that is none).
class EConvertError : public Exception { public: using Exception::Exception; };
// An operating-system call failed; ErrorCode is errno (or the call's own code).
class EOSError : public Exception {
public:
  EOSError(std::string msg, int code = 0) : Exception(std::move(msg)), ErrorCode(code) {}
  int ErrorCode;
};
// File input and output (open, write, close of text files).
class EInOutError : public Exception {
public:
  EInOutError(std::string msg, int code = 0) : Exception(std::move(msg)), ErrorCode(code) {}
  int ErrorCode;
};
// Streams: "Stream read error", "Stream write error", open and create failures.
class EStreamError : public Exception { public: using Exception::Exception; };
class EReadError : public EStreamError { public: using EStreamError::EStreamError; };
class EWriteError : public EStreamError { public: using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { public: using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { public: using EStreamError::EStreamError; };
// String list misuse (index out of range, duplicates refused).
class EStringListError : public Exception { public: using Exception::Exception; };
// Dataset and field misuse ("Field 'x' not found").
class EDatabaseError : public Exception { public: using Exception::Exception; };
// Floating-point faults: a division by zero, a result out of range.
class EMathError : public Exception { public: using Exception::Exception; };
class EZeroDivide : public EMathError { public: using EMathError::EMathError; };
class EInvalidOp : public EMathError { public: using EMathError::EMathError; };
// A silent abort: callers stop without showing a message.
class EAbort : public Exception { public: using Exception::Exception; };
