// The aside log. Its diffs are only as trusted as the aside storage: an
// entry that reaches outside the column it is applied to fails the replay.
#include "difflog.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "column.h"
#include "persist.h"
#include "storage.h"
#include "stored_sequence.h"
#include "view.h"

namespace {

const char kDiffLayout[] = "_C[_O:I,_D[_K:I,_R:I,_B:B]]";

const c4_Property& BaseProperty() {
  static const c4_Property property('I', "_O");
  return property;
}
const c4_Property& EntriesProperty() {
  static const c4_Property property('V', "_D");
  return property;
}
const c4_Property& SkipProperty() {
  static const c4_Property property('I', "_K");
  return property;
}
const c4_Property& ResizeProperty() {
  static const c4_Property property('I', "_R");
  return property;
}
const c4_Property& BytesProperty() {
  static const c4_Property property('B', "_B");
  return property;
}

}  // namespace

c4_DiffLog::c4_DiffLog(c4_Storage& aside)
    : asideManager_(aside.Manager()),
      aside_(new c4_Storage(aside)),
      diffs_(new c4_View(aside_->ViewByLayout(kDiffLayout))),
      entries_(new c4_View) {
  // The log holds the aside root, which owns its manager: the manager lives
  // as long as the log follows it.
  asideManager_->AddFollower(this);
}

c4_DiffLog::~c4_DiffLog() {
  asideManager_->RemoveFollower(this);
  delete entries_;
  delete diffs_;
  delete aside_;
}

void c4_DiffLog::FollowRoot(c4_HandlerSeq* root) {
  if (root == aside_->Sequence()) return;
  // The new handle is taken before the old one goes, so the manager (owned
  // by whichever root is current) stays alive throughout.
  c4_Storage* aside = new c4_Storage(c4_View(root));
  c4_View* diffs = new c4_View(aside->ViewByLayout(kDiffLayout));
  delete diffs_;
  delete aside_;
  aside_ = aside;
  diffs_ = diffs;
}

int c4_DiffLog::Count() const { return diffs_->RowCount(); }

int c4_DiffLog::NewId() { return diffs_->AppendRow(c4_Row()); }

void c4_DiffLog::AppendEntry(int skip, int resize, const c4_Bytes& bytes) {
  c4_Row entry;
  entry(SkipProperty()).SetInt(skip);
  entry(ResizeProperty()).SetInt(resize);
  entry(BytesProperty()).SetBytes(bytes);
  entries_->AppendRow(entry);
}

void c4_DiffLog::RecordColumn(int number, c4_Column& column) {
  assert(0 <= number && number < Count());
  *entries_ = c4_View();
  c4_Bytes contents;
  column.ReadRange(0, column.ColSize(), contents, true);
  AppendEntry(0, 0, contents);
  c4_Cursor diff = (*diffs_)[number];
  diff(EntriesProperty()).SetView(*entries_);
  // A reused entry keeps the base it was recorded against.
  if (column.Position() >= 0) diff(BaseProperty()).SetInt(column.Position());
}

bool c4_DiffLog::Holds(int number, c4_Column& column) const {
  assert(0 <= number && number < Count());
  c4_View entries = (*diffs_)[number](EntriesProperty()).GetView();
  if (entries.RowCount() != 1 || entries[0](SkipProperty()).GetInt() != 0 ||
      entries[0](ResizeProperty()).GetInt() != 0)
    return false;
  c4_Bytes recorded = entries[0](BytesProperty()).GetBytes();
  recorded.TakePrivateCopy();
  if (recorded.Size() != column.ColSize()) return false;
  c4_Bytes scratch;
  const t4_byte* bytes = column.ReadRange(0, column.ColSize(), scratch);
  return recorded.Size() == 0 ||
         (bytes != nullptr &&
          memcmp(bytes, recorded.Contents(), size_t(recorded.Size())) == 0);
}

int c4_DiffLog::BasePosition(int number) const {
  assert(0 <= number && number < Count());
  c4_View entries = (*diffs_)[number](EntriesProperty()).GetView();
  // A diff that rewrites the whole column from offset 0 (the only kind this
  // engine records) needs no base bytes; reading them could only reach past
  // the file when the column has grown since.
  if (entries.RowCount() == 1 && entries[0](SkipProperty()).GetInt() == 0 &&
      entries[0](ResizeProperty()).GetInt() == 0)
    return 0;
  int base = (*diffs_)[number](BaseProperty()).GetInt();
  return base >= 0 ? base : -1;
}

bool c4_DiffLog::ApplyTo(int number, c4_Column& column) const {
  assert(0 <= number && number < Count());
  c4_View entries = (*diffs_)[number](EntriesProperty()).GetView();
  // Every entry is checked against the column as it will be at that point
  // before anything changes, so a damaged diff leaves the column alone.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t size = column.ColSize();
    int64_t offset = 0;
    for (int i = 0; i < entries.RowCount(); ++i) {
      const int64_t skip = entries[i](SkipProperty()).GetInt();
      const int64_t resize = entries[i](ResizeProperty()).GetInt();
      c4_Bytes bytes = entries[i](BytesProperty()).GetBytes();
      offset += skip;
      if (skip < 0 || offset > size) return false;
      if (resize < 0 && offset - resize > size) return false;
      if (size + resize >= kMaxBlockLength) return false;
      size += resize;
      if (offset + bytes.Size() > size) return false;
      if (pass == 1) {
        if (resize < 0) column.RemoveBytes(int(offset), int(-resize));
        if (resize > 0 && !column.InsertBytes(int(offset), int(resize), true))
          return false;
        if (bytes.Size() > 0) {
          bytes.TakePrivateCopy();
          column.WriteRange(int(offset), bytes);
        }
      }
      offset += bytes.Size();
    }
  }
  return true;
}

bool c4_DiffLog::LatestRoot(c4_Bytes& out) const {
  const int count = Count();
  if (count == 0) return false;
  c4_View entries = (*diffs_)[count - 1](EntriesProperty()).GetView();
  if (entries.RowCount() < 1) return false;
  out = entries[0](BytesProperty()).GetBytes();
  out.TakePrivateCopy();
  return true;
}
