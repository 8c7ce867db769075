// Column handlers' shared operations: zero values and copies, built once
// over the virtual column interface.
#include "handler.h"

#include <cassert>
#include <cstring>

// ---- c4_Handler ----

namespace {

// The shared zero value area: wide enough for the widest default value (a
// 64-bit number or a subview pointer).
const t4_byte kZeroArea[16] = {0};

}  // namespace

c4_Handler::c4_Handler(const c4_Property& property) : property_(property) {}

c4_Handler::~c4_Handler() {}

bool c4_Handler::ReadLayout(int, const t4_byte**, const t4_byte*) {
  return true;
}

void c4_Handler::SwapByteOrder() {}

void c4_Handler::WriteColumns(c4_ColumnWriter&) {}

bool c4_Handler::CanInsert(const c4_Bytes&, int) { return true; }

void c4_Handler::ReadOldLayout(char, c4_OldReader&) {}

c4_Column* c4_Handler::MemoColumnFor(int, bool) { return nullptr; }

bool c4_Handler::HasStorage() { return false; }

void c4_Handler::ReleaseColumns() {}

bool c4_Handler::SubviewLoaded(int) { return false; }

void c4_Handler::LeaveUnparsed() {}

void c4_Handler::PrefetchValue(int, bool) {}

void c4_Handler::ZeroValue(c4_Bytes& out) const {
  int width = DefaultWidth(property_.Type());
  if (width < 0) width = 0;
  assert(width <= int(sizeof kZeroArea));
  out = c4_Bytes(kZeroArea, width);
}

void c4_Handler::CopyValue(int row, c4_Bytes& out, bool copySmall) {
  int length = 0;
  const t4_byte* value = FetchValue(row, length);
  out = c4_Bytes(value, length, copySmall && length <= 8);
}
