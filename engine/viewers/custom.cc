// The custom viewer framework: the default answers of c4_CustomViewer, the
// sequence that presents a viewer and the handler that forwards its columns.
#include "viewers/custom.h"

#include <cassert>
#include <cstring>

// ---- c4_CustomViewer ----

c4_CustomViewer::~c4_CustomViewer() {}

int c4_CustomViewer::FindKey(c4_Cursor, int& count) {
  count = RowCount();
  return 0;
}

bool c4_CustomViewer::WriteItem(int, int, const c4_Bytes&) { return false; }

bool c4_CustomViewer::AddRows(int, c4_Cursor, int) { return false; }

bool c4_CustomViewer::DeleteRows(int, int) { return false; }

// ---- c4_View on a viewer ----

c4_View::c4_View(c4_CustomViewer* viewer) {
  assert(viewer != nullptr);
  if (viewer != nullptr)
    sequence_ = new c4_CustomSeq(viewer);
  else
    sequence_ = new c4_HandlerSeq;
  sequence_->IncRef();
}

// ---- c4_CustomSeq ----

c4_CustomSeq::c4_CustomSeq(c4_CustomViewer* viewer)
    : c4_HandlerSeq(nullptr),
      viewer_(viewer),
      initialised_(false),
      emptySubview_(nullptr) {
  // The structure view is released before the viewer is asked anything else.
  {
    c4_View structure = viewer_->StructureView();
    const int columns = structure.HandlerCount();
    for (int i = 0; i < columns; ++i)
      ColumnOfPropAdding(structure.PropertyAt(i));
  }
  initialised_ = true;
}

c4_CustomSeq::~c4_CustomSeq() {
  delete viewer_;
  viewer_ = nullptr;
  if (emptySubview_ != nullptr) emptySubview_->DecRef();
}

bool c4_CustomSeq::NarrowSearch(c4_Sequence* keySequence, int keyRow, int& pos,
                                int& count) {
  if (count <= 0) {
    count = 0;
    return false;
  }
  int candidates = 0;
  const int first =
      viewer_->FindKey(c4_Cursor(keySequence, keyRow), candidates);
  if (first < 0) return true;
  if (candidates <= 0) {
    count = 0;
    return false;
  }
  // 64-bit ends: pos + count and first + candidates may pass INT_MAX.
  int64_t start = pos;
  int64_t end = int64_t(pos) + count;
  if (start < first) start = first;
  if (end > int64_t(first) + candidates) end = int64_t(first) + candidates;
  // The start moves up to the candidates even when nothing is left.
  pos = int(start);
  if (end <= start) {
    count = 0;
    return false;
  }
  count = int(end - start);
  return true;
}

int c4_CustomSeq::RowCount() { return initialised_ ? viewer_->RowCount() : 0; }

bool c4_CustomSeq::InsertRows(int row, c4_Cursor source, int count) {
  if (count <= 0) return true;
  return viewer_->AddRows(row, source, count);
}

bool c4_CustomSeq::RemoveRows(int row, int count) {
  if (count == 0) return true;
  if (row < 0 || count < 0 || int64_t(row) + count > RowCount()) return false;
  return viewer_->DeleteRows(row, count);
}

bool c4_CustomSeq::MoveRow(int, int) { return false; }

c4_Handler* c4_CustomSeq::MakeHandler(const c4_Property& property) {
  if (initialised_) return nullptr;
  return new c4_CustomHandler(property, *this);
}

bool c4_CustomSeq::SetValue(int row, const c4_Property& property,
                            const c4_Bytes& value) {
  const int column = ColumnOfProp(property.Id());
  if (column < 0) return false;
  c4_Bytes stored = value;
  if (stored.Size() == 0) ZeroItem(*HandlerAt(column), stored);
  // Dependents read values while they hear of the change, which may reuse
  // the memory the value lies in.
  stored.TakePrivateCopy();
  if (!ViewerWrite(row, column, stored)) return false;
  // Announced only now that the viewer took it. The dependents hear of it
  // after the write, which they can tell from nothing: the value they are
  // given is the one now stored.
  if (Dependents() != nullptr) {
    c4_ChangeNotice notice(this);
    notice.InitSetValue(row, property.Id(), &stored);
  }
  return true;
}

bool c4_CustomSeq::ViewerRead(int row, int column, c4_Bytes& value) {
  if (column < 0 || column >= HandlerCount()) return false;
  if (row < 0 || row >= RowCount()) return false;
  return viewer_->ReadItem(row, column, value);
}

bool c4_CustomSeq::ViewerWrite(int row, int column, const c4_Bytes& value) {
  if (column < 0 || column >= HandlerCount()) return false;
  if (row < 0 || row >= RowCount()) return false;
  return viewer_->WriteItem(row, column, value);
}

void c4_CustomSeq::ZeroItem(const c4_Handler& handler, c4_Bytes& value) {
  if (handler.Type() != 'V') {
    handler.ZeroValue(value);
    return;
  }
  if (emptySubview_ == nullptr) {
    emptySubview_ = new c4_HandlerSeq;
    emptySubview_->IncRef();
  }
  c4_Sequence* empty = emptySubview_;
  memcpy(value.Allocate(int(sizeof empty)), &empty, sizeof empty);
}

// ---- c4_CustomHandler ----

c4_CustomHandler::c4_CustomHandler(const c4_Property& property,
                                   c4_CustomSeq& owner)
    : c4_Handler(property), owner_(owner) {}

c4_CustomHandler::~c4_CustomHandler() {}

int c4_CustomHandler::ValueSize(int row) {
  c4_Bytes& scratch = owner_.ScratchBytes();
  const int column = owner_.ColumnOfProp(PropId());
  if (!owner_.ViewerRead(row, column, scratch)) return 0;
  const int size = scratch.Size();
  // A text counts without its terminating zero, as in a stored view.
  if (Type() == 'S' && size > 0 && scratch.Contents()[size - 1] == 0)
    return size - 1;
  return size;
}

const t4_byte* c4_CustomHandler::FetchValue(int row, int& length) {
  c4_Bytes& scratch = owner_.ScratchBytes();
  const int column = owner_.ColumnOfProp(PropId());
  if (!owner_.ViewerRead(row, column, scratch)) owner_.ZeroItem(*this, scratch);
  length = scratch.Size();
  return scratch.Contents();
}

void c4_CustomHandler::StoreValue(int row, const c4_Bytes& value) {
  owner_.ViewerWrite(row, owner_.ColumnOfProp(PropId()), value);
}

void c4_CustomHandler::InsertValues(int, const c4_Bytes&, int) {}

void c4_CustomHandler::RemoveValues(int, int) {}
