// An engine stream on a Tcl channel.
#include "tclstream.h"

c4_TclStream::c4_TclStream(Tcl_Channel channel)
    : channel_(channel), errors_(0), wasBlocking_(true) {
  Tcl_DString value;
  Tcl_DStringInit(&value);
  if (Tcl_GetChannelOption(nullptr, channel_, "-blocking", &value) == TCL_OK) {
    int blocking = 1;
    Tcl_GetBoolean(nullptr, Tcl_DStringValue(&value), &blocking);
    wasBlocking_ = blocking != 0;
  }
  Tcl_DStringFree(&value);
  // A non-blocking read may deliver nothing before the end, which the
  // engine would take for a stream that ends early.
  if (!wasBlocking_) Tcl_SetChannelOption(nullptr, channel_, "-blocking", "1");
}

c4_TclStream::~c4_TclStream() {
  if (!wasBlocking_) Tcl_SetChannelOption(nullptr, channel_, "-blocking", "0");
}

int c4_TclStream::Read(void* buffer, int length) {
  const int count = Tcl_Read(channel_, static_cast<char*>(buffer), length);
  if (count < 0) {
    ++errors_;
    return 0;
  }
  return count;
}

bool c4_TclStream::Write(const void* data, int length) {
  if (Tcl_Write(channel_, static_cast<const char*>(data), length) < 0) {
    ++errors_;
    return false;
  }
  return true;
}
