// The stored sequence: its columns follow a structure description (handler
// i holds item i; handlers beyond the items are undescribed columns kept in
// memory), reshaping moves handler pointers and makes only the missing
// columns, loading reads the placement of every described column from a
// bounded walk. The free-standing kinds are made here too: a view's, and a
// row's private one with its columns of plain values, which the generic
// operations of the sequences beneath ask for to copy rows and subviews.
#include "stored_sequence.h"

#include <cassert>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "column.h"
#include "description.h"
#include "format_by_type.h"
#include "intcolumn.h"

char ColumnTypeOf(const c4_FieldDesc& item) {
  return item.Type() == 'M' ? 'B' : item.Type();
}

// ---- c4_HandlerSeq: construction and the sequence operations ----

c4_HandlerSeq::c4_HandlerSeq(c4_TreeOwner* manager)
    : manager_(manager),
      field_(nullptr),
      parent_(nullptr),
      rows_(0),
      depth_(0) {}

c4_HandlerSeq::c4_HandlerSeq(c4_HandlerSeq& owner, c4_Handler* subviewHandler)
    : manager_(owner.manager_),
      field_(owner.FieldForHandler(subviewHandler)),
      parent_(&owner),
      rows_(0),
      depth_(owner.depth_ + 1) {
  const int items = FieldCount();
  for (int i = 0; i < items; ++i) {
    const c4_FieldDesc& item = *FieldAt(i);
    c4_Handler* handler =
        NewFormatHandler(c4_Property(ColumnTypeOf(item), item.Name()), *this);
    // Trees are checked before any sequence follows them; should an item
    // still lack a format, a bytes column keeps one handler per item.
    if (handler == nullptr)
      handler = NewFormatHandler(c4_Property('B', item.Name()), *this);
    if (handler != nullptr && handlers_.Append(handler) < 0) {
      delete handler;
      handler = nullptr;
    }
    // Without memory for it the item's column cannot be read.
    if (handler == nullptr) MarkFoundDamaged();
  }
}

c4_HandlerSeq::~c4_HandlerSeq() {
  const bool root = IsRoot();
  c4_TreeOwner* manager = manager_;
  if (root && manager != nullptr) {
    manager->RunAutoCommit();
    // Nothing commits the tree after this.
    LeaveUnparsed();
  }
  DetachStructure();
  DropHandlers(true);
  for (int i = handlers_.GetSize() - 1; i >= 0; --i)
    delete static_cast<c4_Handler*>(handlers_.GetAt(i));
  handlers_.SetSize(0);
  DropColumnCache();
  if (root) delete manager;
}

bool c4_HandlerSeq::InsertRows(int row, c4_Cursor source, int count) {
  // Up to this many columns the source's handlers are gathered on the stack.
  const int kStraightColumns = 16;
  c4_Sequence* from = source.sequence;
  const int columns = handlers_.GetSize();
  if (count <= 0 || Dependents() != nullptr || from == this ||
      columns > kStraightColumns || from->HandlerCount() != columns)
    return c4_Sequence::InsertRows(row, source, count);
  c4_Handler* theirs[kStraightColumns];
  for (int c = 0; c < columns; ++c) {
    theirs[c] = from->HandlerAt(c);
    if (!GivesStraightTo(c4_HandlerSeq::HandlerAt(c), theirs[c], from, c))
      return c4_Sequence::InsertRows(row, source, count);
  }
  SetRowCount(RowCount() + count);
  for (int c = 0; c < columns; ++c) {
    int length = 0;
    const t4_byte* value = theirs[c]->FetchValue(source.index, length);
    c4_HandlerSeq::HandlerAt(c)->InsertValues(row, c4_Bytes(value, length),
                                              count);
  }
  return true;
}

c4_Sequence* c4_HandlerSeq::HandlerOwner(int) { return this; }

int c4_HandlerSeq::AddHandler(c4_Handler* handler) {
  if (handler == nullptr) return -1;
  return handlers_.Append(handler);
}

c4_Handler* c4_HandlerSeq::MakeHandler(const c4_Property& property) {
  return NewFormatHandler(property, *this);
}

const char* c4_HandlerSeq::StructureText() {
  if (field_ == nullptr) return nullptr;
  const c4_String text = field_->DescribeChildren();
  return ScratchText(text);
}

void c4_HandlerSeq::SetRowCount(int count) { rows_ = count; }

c4_TreeOwner* c4_HandlerSeq::Persister() { return manager_; }

c4_ColumnOwner* c4_HandlerSeq::ColumnOwner() { return manager_; }

void c4_HandlerSeq::MarkFoundDamaged() {
  if (manager_ != nullptr) manager_->MarkFoundDamaged();
}

int c4_HandlerSeq::Rows() { return rows_; }

int c4_HandlerSeq::NestingDepth() const { return depth_; }

c4_Bytes& c4_HandlerSeq::Scratch() { return ScratchBytes(); }

// ---- structure ----

void c4_HandlerSeq::MakeRoot() {
  rows_ = 1;
  ReleaseField(field_);
  // Without memory for the tree a root has no items all the same.
  field_ = c4_FieldDesc::Parse("", 0);
  parent_ = this;
}

int c4_HandlerSeq::FieldCount() const {
  return field_ != nullptr ? field_->NumFields() : 0;
}

c4_FieldDesc* c4_HandlerSeq::FieldAt(int i) const {
  assert(i >= 0 && i < FieldCount());
  return &field_->SubField(i);
}

c4_FieldDesc* c4_HandlerSeq::FieldForHandler(c4_Handler* handler) {
  const int items = FieldCount();
  for (int i = 0; i < items && i < HandlerCount(); ++i)
    if (HandlerAt(i) == handler) return FieldAt(i);
  return nullptr;
}

char c4_HandlerSeq::TypeOfColumn(int column) {
  return HandlerAt(column)->Type();
}

bool c4_HandlerSeq::IsNestedColumn(int column) {
  return TypeOfColumn(column) == 'V';
}

c4_HandlerSeq* c4_HandlerSeq::SubviewAt(int column, int row) {
  int length = 0;
  const t4_byte* value = HandlerAt(column)->FetchValue(row, length);
  c4_Sequence* nested = nullptr;
  if (value == nullptr || length < int(sizeof nested)) return nullptr;
  memcpy(&nested, value, sizeof nested);
  return static_cast<c4_HandlerSeq*>(nested);
}

bool c4_HandlerSeq::IsValidStructure(c4_FieldDesc* node) {
  if (node == nullptr) return false;
  // A "^" node shares the items of an enclosing node checked already.
  if (node->IsRecursive()) return true;
  const int items = node->NumFields();
  for (int i = 0; i < items; ++i) {
    c4_FieldDesc& item = node->SubField(i);
    if (strchr("ILFDSBMV", item.Type()) == nullptr || item.Type() == 0)
      return false;
    for (int k = 0; k < i; ++k)
      if (node->SubField(k).Name().CompareIgnoringCase(item.Name()) == 0)
        return false;
    if (item.Type() == 'V' && !IsValidStructure(&item)) return false;
  }
  return true;
}

namespace {

// The description of no items, which a sequence cut off its structure is
// reshaped to: shared and never freed, so that cutting off (as every
// sequence's end does) needs no memory. A reshape to it with detach set
// never keeps or changes it.
c4_FieldDesc& NoItems() {
  alignas(c4_FieldDesc) static unsigned char place[sizeof(c4_FieldDesc)];
  static c4_FieldDesc* const node = [] {
    const char* text = "[]";
    return new (place) c4_FieldDesc(text, text + 2, nullptr);
  }();
  return *node;
}

// Registers the names of node's items at every level and holds them while a
// reshape runs, so that reshaping the nested sequences cannot fail halfway
// on a full registry; false when the registry refuses one.
bool HoldNames(c4_FieldDesc& node, std::vector<c4_Property>& held) {
  if (node.IsRecursive()) return true;
  const int items = node.NumFields();
  for (int i = 0; i < items; ++i) {
    c4_FieldDesc& item = node.SubField(i);
    held.emplace_back(ColumnTypeOf(item), item.Name());
    if (!held.back().IsValid()) return false;
    if (item.Type() == 'V' && !HoldNames(item, held)) return false;
  }
  return true;
}

// Gives each item of node that a described column of sequence matches under
// another letter that column's letter (and a subview's items), then does
// the same below, in the nested sequences loaded so far: what the columns
// hold decides the description, so commits write the data under the letter
// it was stored with. Done on a new tree before any sequence points into
// it, since it replaces nodes. Items are settled once, by the first
// sequence that reaches them (a "^" item shares its items with an enclosing
// one, settled further up); a sequence that reaches a settled item whose
// letter its column does not hold keeps that column as it is.
void SettleLetters(c4_HandlerSeq& sequence, c4_FieldDesc& node,
                   std::unordered_set<const c4_FieldDesc*>& settled) {
  const int items = node.NumFields();
  const int described = sequence.FieldCount();
  for (int k = 0; k < items; ++k) {
    const c4_FieldDesc& item = node.SubField(k);
    if (!settled.insert(&item).second) continue;
    const int n = sequence.ColumnOfProp(
        c4_Property(ColumnTypeOf(item), item.Name()).Id());
    if (n < 0 || n >= described ||
        sequence.HandlerAt(n)->Type() == ColumnTypeOf(item))
      continue;
    settled.erase(&item);
    node.ReshapeItem(k, *sequence.FieldAt(n));
    settled.insert(&node.SubField(k));
  }
  for (int k = 0; k < items; ++k) {
    c4_FieldDesc& item = node.SubField(k);
    if (item.Type() != 'V') continue;
    const int n = sequence.ColumnOfProp(
        c4_Property(ColumnTypeOf(item), item.Name()).Id());
    if (n < 0 || !sequence.IsNestedColumn(n)) continue;
    c4_Handler* handler = sequence.HandlerAt(n);
    for (int r = 0; r < sequence.RowCount(); ++r) {
      if (!handler->SubviewLoaded(r)) continue;
      c4_HandlerSeq* nested = sequence.SubviewAt(n, r);
      if (nested != nullptr && nested->FieldNode() != nullptr)
        SettleLetters(*nested, item, settled);
    }
  }
}

// Whether every column that reshaping sequence to node would add, here and
// in the nested sequences loaded so far (which take node's items), can
// hold the rows it is added beside: a new column holds a zero value for
// each row, and one that cannot would be left short of the rows. Only
// sequences of many rows ask their new columns, as a resize does. Follows
// Reshape's choice of the columns it makes.
bool NewColumnsHoldRows(c4_HandlerSeq& sequence, const c4_FieldDesc& node) {
  const int items = node.NumFields();
  const int described = sequence.FieldCount();
  for (int k = 0; k < items; ++k) {
    const c4_FieldDesc& item = node.SubField(k);
    const c4_Property property(ColumnTypeOf(item), item.Name());
    if (!property.IsValid()) continue;
    const int n = sequence.ColumnOfProp(property.Id());
    const bool made =
        n < 0 ||
        (sequence.HandlerAt(n)->Type() != property.Type() && n >= described);
    if (made && sequence.RowCount() > kRowsEveryColumnHolds) {
      c4_Handler* handler = NewFormatHandler(property, sequence);
      const bool holds =
          handler != nullptr && handler->CanInsert(c4_Bytes(), 0);
      delete handler;
      if (!holds) return false;
    }
    if (made || item.Type() != 'V' || !sequence.IsNestedColumn(n)) continue;
    c4_Handler* handler = sequence.HandlerAt(n);
    for (int r = 0; r < sequence.RowCount(); ++r) {
      if (!handler->SubviewLoaded(r)) continue;
      c4_HandlerSeq* nested = sequence.SubviewAt(n, r);
      if (nested != nullptr && !NewColumnsHoldRows(*nested, item)) return false;
    }
  }
  return true;
}

}  // namespace

void c4_HandlerSeq::ReleaseField(c4_FieldDesc* previous) {
  if (IsRoot() && previous != nullptr) delete previous;
}

bool c4_HandlerSeq::Reshape(c4_FieldDesc* node, bool detach) {
  if (!IsValidStructure(node)) return false;
  // A nested sequence left on a failed reshape would keep pointing into the
  // previous tree, which a root deletes.
  std::vector<c4_Property> held;
  if (!HoldNames(*node, held)) return false;
  const int items = node->NumFields();

  // Everything that can fail is done before any handler moves: properties
  // registered, missing handlers made. A described column keeps its type
  // letter whatever the new item says (its stored data is neither copied
  // nor converted); an undescribed column of another letter holds nothing a
  // commit would keep, and gives way to a fresh one.
  const int described = FieldCount();
  c4_PtrVector made;  // made[k]: the new handler for item k, or null
  if (!made.SetSize(items)) return false;
  bool ok = true;
  for (int k = 0; k < items && ok; ++k) {
    const c4_FieldDesc& item = node->SubField(k);
    const c4_Property property(ColumnTypeOf(item), item.Name());
    const int n = property.IsValid() ? ColumnOfProp(property.Id()) : -1;
    if (!property.IsValid()) {
      ok = false;
    } else if (n >= 0 && HandlerAt(n)->Type() != property.Type() &&
               n < described) {
      // Kept: the column decides its item's letter (below).
    } else if (n < 0 || HandlerAt(n)->Type() != property.Type()) {
      c4_Handler* handler = NewFormatHandler(property, *this);
      if (handler == nullptr) ok = false;
      made.SetAt(k, handler);
    }
  }
  if (!ok) {
    for (int k = 0; k < items; ++k)
      delete static_cast<c4_Handler*>(made.GetAt(k));
    return false;
  }

  // The description then says what the columns hold, so every subview row
  // made later gets the same columns as the rows that exist. Only the
  // reshape that brings a new tree settles its letters: nested sequences
  // share the tree, which they must never change under the reshapes above
  // them (a "^" item is its own enclosing item's child).
  if (node != field_ && (parent_ == nullptr || parent_ == this)) {
    std::unordered_set<const c4_FieldDesc*> settled;
    SettleLetters(*this, *node, settled);
    // Asked once, for the whole tree, by the reshape that brings it.
    ok = NewColumnsHoldRows(*this, *node);
  }
  if (!ok) {
    for (int k = 0; k < items; ++k)
      delete static_cast<c4_Handler*>(made.GetAt(k));
    return false;
  }

  // Nested rows are parsed before columns move.
  const int columns = HandlerCount();
  for (int c = 0; c < columns; ++c) {
    if (!IsNestedColumn(c)) continue;
    for (int r = 0; r < rows_; ++r)
      if (HandlerAt(c)->SubviewLoaded(r)) SubviewAt(c, r);
  }

  bool renumbered = false;  // a column number changed: dependents are told
  for (int k = 0; k < items; ++k) {
    c4_Handler* fresh = static_cast<c4_Handler*>(made.GetAt(k));
    if (fresh != nullptr) {
      const int undescribed = ColumnOfProp(fresh->PropId());
      if (undescribed >= 0) {
        assert(undescribed >= k);
        delete HandlerAt(undescribed);
        handlers_.RemoveAt(undescribed);
        DropColumnCache();
        renumbered = true;
      }
      fresh->ReadLayout(rows_, nullptr, nullptr);
      if (k < HandlerCount()) renumbered = true;
      handlers_.InsertAt(k, fresh);
      DropColumnCache();
      continue;
    }
    const c4_FieldDesc& item = node->SubField(k);
    const int n =
        ColumnOfProp(c4_Property(ColumnTypeOf(item), item.Name()).Id());
    assert(n >= k);
    if (n != k) {
      void* moved = handlers_.GetAt(n);
      handlers_.RemoveAt(n);
      handlers_.InsertAt(k, moved);
      DropColumnCache();
      renumbered = true;
    }
  }

  c4_FieldDesc* previous = field_;
  field_ = detach ? nullptr : node;

  const int nowDescribed = FieldCount();
  for (int c = 0; c < HandlerCount(); ++c) {
    if (!IsNestedColumn(c)) continue;
    c4_Handler* handler = HandlerAt(c);
    for (int r = 0; r < rows_; ++r) {
      if (!handler->SubviewLoaded(r)) continue;
      c4_HandlerSeq* nested = SubviewAt(c, r);
      if (nested == nullptr) continue;
      if (c < nowDescribed) {
        nested->Reshape(FieldAt(c), false);
      } else if (nested->FieldNode() != nullptr) {
        nested->Reshape(&NoItems(), true);
      }
    }
  }

  if (previous != node) ReleaseField(previous);
  if (renumbered) TellColumnsChanged();
  return true;
}

void c4_HandlerSeq::DetachStructure() {
  // What is cut loose is never read again: parsing the nested rows it has
  // not parsed would only build sequences to drop, level after level.
  if (manager_ == nullptr || !manager_->MarksPlacesOnDrop()) LeaveUnparsed();
  if (field_ != nullptr) {
    Reshape(&NoItems(), true);
    field_ = nullptr;
  }
  parent_ = nullptr;
}

void c4_HandlerSeq::LeaveUnparsed() {
  for (int c = 0; c < HandlerCount(); ++c) {
    if (!IsNestedColumn(c)) continue;
    c4_Handler* handler = HandlerAt(c);
    handler->LeaveUnparsed();
    for (int r = 0; r < rows_; ++r) {
      if (!handler->SubviewLoaded(r)) continue;
      c4_HandlerSeq* nested = SubviewAt(c, r);
      if (nested != nullptr) nested->LeaveUnparsed();
    }
  }
}

void c4_HandlerSeq::DropHandlers(bool all) {
  if (manager_ == nullptr) return;
  const int keep = all ? 0 : FieldCount();
  bool dropped = false;
  for (int c = HandlerCount() - 1; c >= 0; --c) {
    c4_Handler* handler = HandlerAt(c);
    if (IsNestedColumn(c)) {
      for (int r = 0; r < rows_; ++r) {
        if (!handler->SubviewLoaded(r)) continue;
        c4_HandlerSeq* nested = SubviewAt(c, r);
        if (nested != nullptr) nested->DropHandlers(all);
      }
    }
    if (c >= keep && handler->HasStorage()) {
      delete handler;
      handlers_.RemoveAt(c);
      DropColumnCache();
      dropped = true;
    }
  }
  if (all) manager_ = nullptr;
  // Views derived from a sequence cut loose this way keep it: they must not
  // go on reading the columns it had.
  if (dropped) TellColumnsChanged();
}

namespace {

// The subview columns among the described items of sequence.
int NestedItems(c4_HandlerSeq& sequence) {
  int nested = 0;
  for (int i = 0; i < sequence.FieldCount(); ++i)
    if (sequence.IsNestedColumn(i)) ++nested;
  return nested;
}

}  // namespace

bool c4_HandlerSeq::LoadFromWalk(const t4_byte** walk, const t4_byte* limit,
                                 bool withStructure) {
  if (walk == nullptr) return true;
  const t4_byte* cursor = *walk;
  int ignored = 0;
  if (!ReadVarint(cursor, limit, ignored)) return false;
  if (withStructure) {
    // Only a root owns the tree it reads.
    if (!IsRoot()) return false;
    int length = 0;
    if (!ReadVarint(cursor, limit, length) || length < 0 ||
        length > limit - cursor)
      return false;
    if (length > 0) {
      c4_FieldDesc* tree =
          c4_FieldDesc::Parse(reinterpret_cast<const char*>(cursor), length);
      if (tree == nullptr) return false;
      if (!Reshape(tree, false)) {
        delete tree;
        return false;
      }
      cursor += length;
    }
  }
  int rows = 0;
  if (!ReadVarint(cursor, limit, rows)) return false;
  if (manager_ != nullptr &&
      !manager_->AdmitLoadedRows(rows, FieldCount(), NestedItems(*this)))
    return false;
  if (rows > 0) {
    rows_ = rows;
    const int items = FieldCount();
    for (int i = 0; i < items; ++i)
      if (!HandlerAt(i)->ReadLayout(rows, &cursor, limit)) return false;
  }
  // A nested sequence costs far more than its rows, and a damaged store can
  // name one walk from every row of every level: its walk's bytes are
  // counted against the store's.
  if (manager_ != nullptr && !withStructure &&
      !manager_->AdmitLoadedWalk(cursor - *walk))
    return false;
  *walk = cursor;
  return true;
}

void c4_HandlerSeq::LoadOldLayout(c4_OldReader& reader) {
  if (manager_ == nullptr) return;
  if (!manager_->AdmitLoadedRows(RowCount(), FieldCount(),
                                 NestedItems(*this))) {
    SetRowCount(0);
    return;
  }
  const int items = FieldCount();
  for (int i = 0; i < items; ++i)
    HandlerAt(i)->ReadOldLayout(FieldAt(i)->Type(), reader);
}

void c4_HandlerSeq::SwapAllByteOrders() {
  const int columns = HandlerCount();
  for (int c = 0; c < columns; ++c) HandlerAt(c)->SwapByteOrder();
}

void c4_HandlerSeq::ReleaseAllColumns() {
  const int items = FieldCount();
  for (int i = 0; i < items && i < HandlerCount(); ++i)
    HandlerAt(i)->ReleaseColumns();
}

bool c4_HandlerSeq::SameLayout(c4_HandlerSeq& other) {
  const int columns = HandlerCount();
  if (columns != other.HandlerCount()) return false;
  for (int c = 0; c < columns; ++c) {
    c4_Handler* mine = HandlerAt(c);
    c4_Handler* theirs = other.HandlerAt(c);
    if (mine->PropId() != theirs->PropId() || mine->Type() != theirs->Type())
      return false;
  }
  return true;
}

// ---- the free-standing sequences of rows and views ----

namespace {

// What an empty value of a free-standing row reads as: the lone zero byte
// of the empty text, or no bytes.
const t4_byte kZeroArea[1] = {0};

// The columns of a free-standing row: each row's value kept as a plain byte
// block in the form the column format of its type letter would hand back
// (numbers at their full item size, texts with their zero, the empty text
// as no bytes), so values carried in and out of a row are neither packed
// nor shifted. Fetched values look exactly as that format's, sizes too.
// Never stored in a file. Made for types I, L, F, D, S and B only.
class c4_RowValueHandler : public c4_Handler {
 public:
  explicit c4_RowValueHandler(const c4_Property& property);
  ~c4_RowValueHandler() override;

  // Without a walk: rows zero values. A walk is refused: nothing of a row
  // is read from a file.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
  // As the format would report: the packed entry length for I and F, 8 for
  // L and D, the text length without its zero for S, the length for B.
  int ValueSize(int row) override;
  // Points into this handler's block for the row; valid until the row's
  // value changes or the row is removed.
  const t4_byte* FetchValue(int row, int& length) override;
  void StoreValue(int row, const c4_Bytes& value) override;
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;

 private:
  // value in its stored form for this type, into out (reusing its memory).
  void Normalize(const c4_Bytes& value, std::vector<t4_byte>& out);

  std::vector<std::vector<t4_byte>> cells_;
  // I and F: bits per entry the packed format would have reached (it never
  // narrows), which its reported value size follows.
  int width_;
};

// The private sequence of a row: its number, text and bytes columns keep
// plain values, which a row mostly carries from one view to another; a
// subview column is the format's own.
class c4_RowSeq : public c4_HandlerSeq {
 public:
  c4_Handler* MakeHandler(const c4_Property& property) override {
    const char type = property.Type();
    if (type != 0 && strchr("ILFDSB", type) != nullptr)
      return new c4_RowValueHandler(property);
    return c4_HandlerSeq::MakeHandler(property);
  }
  // A value for a column the row has goes straight to it: with nobody
  // depending on the row there is no notice to make.
  bool SetValue(int row, const c4_Property& property,
                const c4_Bytes& value) override {
    const int column = value.Size() > 0 && Dependents() == nullptr
                           ? ColumnOfProp(property.Id())
                           : -1;
    if (column >= 0) {
      c4_Handler* handler = c4_HandlerSeq::HandlerAt(column);
      if (handler->Type() != 'V') {
        handler->StoreValue(row, value);
        return true;
      }
    }
    return c4_HandlerSeq::SetValue(row, property, value);
  }
};

// The sequence of every view made while memory for a sequence of its own
// cannot be had: no rows, no columns, and every change refused, so nothing
// that such views share ever changes. Made once and never deleted.
class c4_NoMemorySeq : public c4_HandlerSeq {
 public:
  c4_NoMemorySeq() { IncRef(); }
  bool InsertRows(int, c4_Cursor, int) override { return false; }
  bool RemoveRows(int, int) override { return false; }
  bool MoveRow(int, int) override { return false; }
  int AddHandler(c4_Handler*) override { return -1; }
  bool SetValue(int, const c4_Property&, const c4_Bytes&) override {
    return false;
  }
  void SetRowCount(int) override {}
};

}  // namespace

// ---- c4_RowValueHandler ----

c4_RowValueHandler::c4_RowValueHandler(const c4_Property& property)
    : c4_Handler(property), width_(0) {
  assert(strchr("ILFDSB", property.Type()) != nullptr && property.Type() != 0);
}

c4_RowValueHandler::~c4_RowValueHandler() {}

bool c4_RowValueHandler::ReadLayout(int rows, const t4_byte** walk,
                                    const t4_byte*) {
  if (walk != nullptr) return false;
  cells_.clear();
  InsertValues(0, c4_Bytes(), rows);
  return true;
}

void c4_RowValueHandler::Normalize(const c4_Bytes& value,
                                   std::vector<t4_byte>& out) {
  const int size = value.Size() > 0 ? value.Size() : 0;
  const t4_byte* bytes = value.Contents();
  if (size > 0 && !out.empty() && bytes >= out.data() &&
      bytes < out.data() + out.size()) {
    // The value lies in the very block it replaces, which resizing moves.
    const std::vector<t4_byte> copy(bytes, bytes + size);
    Normalize(c4_Bytes(copy.data(), size), out);
    return;
  }
  const char type = Type();
  if (type == 'S' || type == 'B') {
    int kept = size;
    // The empty text is kept as no bytes, a text without its zero gets one.
    if (type == 'S' && size == 1 && bytes[0] == 0) kept = 0;
    const bool terminate = type == 'S' && kept > 0 && bytes[kept - 1] != 0;
    const size_t length = size_t(kept) + (terminate ? 1 : 0);
    if (out.size() != length) out.resize(length);
    if (kept > 0) memmove(out.data(), bytes, size_t(kept));
    if (terminate) out[size_t(kept)] = 0;
    return;
  }
  // Numbers: the item's bytes, cut to its size or zero-extended.
  const int item = type == 'L' || type == 'D' ? 8 : 4;
  t4_byte number[8] = {0};
  if (size >= item && item == 8)
    memcpy(number, bytes, 8);
  else if (size >= item)
    memcpy(number, bytes, 4);
  else if (size > 0)
    memcpy(number, bytes, size_t(size));
  if (out.size() != size_t(item)) out.resize(size_t(item));
  if (item == 8)
    memcpy(out.data(), number, 8);
  else
    memcpy(out.data(), number, 4);
  if (item == 4) {
    int32_t v;
    memcpy(&v, number, sizeof v);
    const int need = c4_IntColumn::WidthNeeded(v);
    if (need > width_) width_ = need;
  }
}

int c4_RowValueHandler::ValueSize(int row) {
  const int length = int(cells_[size_t(row)].size());
  switch (Type()) {
    case 'S':
      return length > 0 ? length - 1 : 0;
    case 'B':
      return length;
    case 'L':
    case 'D':
      return 8;
    default:
      return width_ < 8 ? -width_ : width_ >> 3;
  }
}

const t4_byte* c4_RowValueHandler::FetchValue(int row, int& length) {
  const std::vector<t4_byte>& cell = cells_[size_t(row)];
  length = int(cell.size());
  if (length > 0) return cell.data();
  // As the formats: the empty text reads as its lone zero byte.
  length = Type() == 'S' ? 1 : 0;
  return kZeroArea;
}

void c4_RowValueHandler::StoreValue(int row, const c4_Bytes& value) {
  std::vector<t4_byte>& cell = cells_[size_t(row)];
  // A number of its item's size over one of the same, as a row's values
  // come again and again: copied in place (the value may be this cell).
  const size_t size = size_t(value.Size() > 0 ? value.Size() : 0);
  const char type = Type();
  if (size == 8 && cell.size() == 8 && (type == 'D' || type == 'L')) {
    memmove(cell.data(), value.Contents(), 8);
    return;
  }
  if (size == 4 && cell.size() == 4 && (type == 'I' || type == 'F')) {
    int32_t v;
    memcpy(&v, value.Contents(), sizeof v);
    memcpy(cell.data(), &v, sizeof v);
    const int need = c4_IntColumn::WidthNeeded(v);
    if (need > width_) width_ = need;
    return;
  }
  Normalize(value, cell);
}

void c4_RowValueHandler::InsertValues(int row, const c4_Bytes& value,
                                      int count) {
  if (count <= 0) return;
  std::vector<t4_byte> stored;
  Normalize(value, stored);
  cells_.insert(cells_.begin() + row, size_t(count), stored);
}

void c4_RowValueHandler::RemoveValues(int row, int count) {
  if (count <= 0) return;
  cells_.erase(cells_.begin() + row, cells_.begin() + row + count);
}

c4_Sequence* NewRowSequence() {
  c4_HandlerSeq* sequence = new c4_RowSeq;
  sequence->IncRef();
  // Fresh, without columns or dependents: the count alone makes the row
  // (ResizeTo would make a private row of its own to insert).
  sequence->SetRowCount(1);
  return sequence;
}

c4_Sequence* NewFreeStandingSequence() {
  c4_Sequence* sequence = new (std::nothrow) c4_HandlerSeq;
  if (sequence == nullptr) {
    alignas(c4_NoMemorySeq) static unsigned char place[sizeof(c4_NoMemorySeq)];
    static c4_Sequence* const shared = new (place) c4_NoMemorySeq;
    sequence = shared;
  }
  sequence->IncRef();
  return sequence;
}

c4_Sequence* c4_HandlerSeq::NewPrivateRow() { return NewRowSequence(); }

c4_Sequence* c4_HandlerSeq::NewFreeSequence() {
  return NewFreeStandingSequence();
}
