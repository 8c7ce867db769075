// Storages: a view on the root sequence of a persistence manager, with the
// operations that open, restructure, commit and roll back a database.
// Rollbacks and loads replace the root; the storage then follows the
// manager to its new root.
#include "storage.h"

#include <cstring>

#include "description.h"
#include "difflog.h"
#include "persist.h"
#include "spacemap.h"
#include "store.h"
#include "stored_sequence.h"

c4_Storage::c4_Storage() { AttachStrategy(*new c4_Strategy, true, 0); }

c4_Storage::c4_Storage(c4_Strategy& store, bool ownsStore, int mode) {
  AttachStrategy(store, ownsStore, mode);
  // A failed load replaces the root; the old one no longer knows the manager.
  c4_StoreManager* manager = Manager();
  manager->LoadTree();
  FollowRoot(*manager);
}

c4_Storage::c4_Storage(const char* fileName, int mode) {
  c4_FileStrategy* store = new c4_FileStrategy;
  store->OpenFile(fileName, mode);
  AttachStrategy(*store, true, mode);
  if (store->IsOpen()) {
    c4_StoreManager* manager = Manager();
    manager->LoadTree();
    FollowRoot(*manager);
  }
}

c4_Storage::c4_Storage(const c4_View& root) : c4_View(root) {
  if (root.Sequence()->Persister() == nullptr)
    AttachStrategy(*new c4_Strategy, true, 0);
}

c4_Storage::~c4_Storage() {}

void c4_Storage::AttachStrategy(c4_Strategy& store, bool ownsStore, int mode) {
  c4_StoreManager* manager = new c4_StoreManager(store, ownsStore, mode);
  c4_HandlerSeq* root = new c4_HandlerSeq(manager);
  root->MakeRoot();
  c4_View::operator=(c4_View(root));
  manager->SetRoot(root);
}

c4_HandlerSeq* c4_Storage::Root() const {
  return static_cast<c4_HandlerSeq*>(Sequence());
}

c4_StoreManager* c4_Storage::Manager() const {
  // A storage's root is always kept by a persistence manager (the only
  // tree owner there is).
  return static_cast<c4_StoreManager*>(Sequence()->Persister());
}

void c4_Storage::FollowRoot(c4_StoreManager& manager) {
  if (manager.Root() != Sequence()) c4_View::operator=(c4_View(manager.Root()));
}

c4_Strategy& c4_Storage::Strategy() const { return Manager()->Strategy(); }

bool c4_Storage::IsDamaged() const { return Manager()->LoadFailed(); }

c4_AsideLog* c4_Storage::AsideLog() const { return Manager()->DiffLog(); }

const c4_SpaceMap* c4_Storage::SpaceMap() const {
  return Manager()->SpaceMap();
}

bool c4_Storage::FreeSpaceBounds(c4_IntVector& out) const {
  const c4_SpaceMap* map = SpaceMap();
  if (map == nullptr) return false;
  for (int i = 1; i + 1 < map->Count(); ++i)
    if (out.Append(map->At(i)) < 0) return false;
  return true;
}

int c4_Storage::Probe(const char* path) {
  c4_FileStrategy store;
  store.OpenFile(path, 0);
  if (!store.IsOpen()) return kProbeNoFile;
  return store.LocateData(-1);
}

c4_PropRef c4_Storage::ViewRef(const char* name) {
  const c4_Property property('V', name);
  EnsureProperty(property);
  return c4_PropRef(Sequence(), 0, property);
}

const char* c4_Storage::LayoutText(const char* name) {
  c4_HandlerSeq* root = Root();
  if (name == nullptr || *name == 0) {
    const char* text = root->StructureText();
    return text != nullptr ? text : "";
  }
  ViewRef(name);
  for (int i = 0; i < root->FieldCount(); ++i) {
    c4_FieldDesc* field = root->FieldAt(i);
    if (field->Name().CompareIgnoringCase(name) == 0)
      return root->ScratchText(field->DescribeChildren());
  }
  return nullptr;
}

bool c4_Storage::ApplyLayout(const char* text) {
  // Copied first: text may be what LayoutText handed out, which lives in the
  // scratch buffer that asking for the structure reuses.
  const c4_String layout(text);
  const char* current = Root()->StructureText();
  if (current != nullptr && layout == current) return true;
  c4_FieldDesc* tree = c4_FieldDesc::Parse(layout, layout.Length());
  if (tree == nullptr) return false;
  if (!Root()->Reshape(tree, false)) {
    delete tree;
    return false;
  }
  return true;
}

c4_View c4_Storage::ViewByLayout(const char* description, bool* applied) {
  if (applied != nullptr) *applied = true;
  const c4_String wanted(description);
  const int bracket = wanted.IndexOf('[');
  if (bracket >= 0) {
    const c4_String name = wanted.Head(bracket);
    const char* text = LayoutText(name);
    if (text != nullptr) {
      const c4_String have = c4_String("[") + c4_String(text) + c4_String("]");
      const c4_String asked = wanted.Substring(bracket, wanted.Length());
      if (have.CompareIgnoringCase(asked) == 0) return ViewRef(name).GetView();
    }
  }

  c4_FieldDesc* parsed = c4_FieldDesc::Parse(description, wanted.Length());
  if (parsed == nullptr || parsed->NumFields() != 1) {
    delete parsed;
    return c4_View();
  }
  const c4_FieldDesc& node = parsed->SubField(0);
  const c4_String item = c4_String(",") + node.Describe(false);
  const bool isView = item.IndexOf('[') >= 0;
  const c4_String name = node.Name();
  delete parsed;

  c4_String text;
  bool placed = false;
  c4_HandlerSeq* root = Root();
  for (int i = 0; i < root->FieldCount(); ++i) {
    c4_FieldDesc* field = root->FieldAt(i);
    if (field->Name().CompareIgnoringCase(name) == 0) {
      if (isView && !placed) {
        text = text + item;
        placed = true;
      }
      continue;
    }
    text = text + c4_String(",") + field->Describe(false);
  }
  if (isView && !placed) text = text + item;
  const c4_String layout =
      text.Length() > 0 ? text.Substring(1, text.Length()) : text;
  if (!ApplyLayout(layout)) {
    if (applied != nullptr) *applied = false;
    return c4_View();
  }
  return isView ? ViewRef(name).GetView() : c4_View();
}

bool c4_Storage::Commit(bool full) {
  if (!Strategy().IsOpen()) return false;
  return Manager()->CommitChanges(full);
}

bool c4_Storage::Rollback(bool full) {
  c4_StoreManager* manager = Manager();
  bool ok = Strategy().IsOpen() && manager->Revert(full);
  FollowRoot(*manager);
  return ok;
}

bool c4_Storage::AutoCommit(bool flag) {
  return Manager()->EnableAutoCommit(flag);
}

bool c4_Storage::AttachAside(c4_Storage& other) {
  c4_StoreManager* manager = Manager();
  // Checked before the log is made: making it shapes other.
  const bool ok = manager->MayLogInto(*other.Manager());
  if (ok) manager->StartDiffLog(new c4_DiffLog(other));
  FollowRoot(*manager);
  return ok;
}

bool c4_Storage::LoadFromStream(c4_Stream& stream) {
  c4_HandlerSeq* loaded = c4_StoreManager::ReadStream(stream);
  if (loaded == nullptr) return false;
  const c4_View source(loaded);  // released, with its buffer, on return
  const char* structure = loaded->StructureText();
  const c4_String layout(structure != nullptr ? structure : "");
  // Check the structure before anything of this storage changes.
  c4_FieldDesc* check = c4_FieldDesc::Parse(layout, layout.Length());
  if (check == nullptr) return false;
  delete check;
  RemoveRows(0, RowCount());
  ApplyLayout(layout);
  // A root has its one row. Further rows declared by a damaged stream are
  // not copied: a few bytes can declare many thousands of them, each with
  // empty subviews that would all be made and copied for nothing.
  if (source.RowCount() > 0 ? InsertRows(0, source[0]) : ResizeTo(1))
    return true;
  ResizeTo(1);
  return false;
}

bool c4_Storage::SaveToStream(c4_Stream& stream) {
  return c4_StoreManager::WriteStream(stream, *Root());
}
