// An engine stream on a Tcl channel, for loading and saving whole storages
// (vb::file load and save). The channel is not owned; for the stream's life
// it is switched to blocking mode, so a read waits for its bytes instead of
// ending early, and switched back afterwards.
#ifndef BINDING_TCLSTREAM_H_
#define BINDING_TCLSTREAM_H_

#include <tcl.h>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

class c4_TclStream : public c4_Stream {
 public:
  explicit c4_TclStream(Tcl_Channel channel);
  // Restores the channel's blocking mode.
  ~c4_TclStream() override;

  // Up to length bytes (Tcl_Read); 0 at the end or on an error.
  int Read(void* buffer, int length) override;
  // True when Tcl_Write took every byte.
  bool Write(const void* data, int length) override;

  // Failed reads and writes so far.
  int ErrorCount() const { return errors_; }

 private:
  Tcl_Channel channel_;
  int errors_;
  bool wasBlocking_;
};

#endif  // BINDING_TCLSTREAM_H_
