// A stored sequence's structure described as rows of a view, one row per
// level of the structure tree.
#include "structure_view.h"

#include "description.h"
#include "stored_sequence.h"

void FillStructureView(int parentRow, int childIndex, c4_View& view,
                       c4_FieldDesc* node) {
  const c4_Property parent('I', "P"), child('I', "C"), fields('V', "F");
  const c4_Property name('S', "N"), type('S', "T");
  c4_Row entry;
  entry(parent).SetInt(parentRow);
  entry(child).SetInt(childIndex);
  // The subview column must exist before its cells are filled.
  entry(fields).SetView(c4_View());
  const int row = view.AppendRow(entry);
  if (row < 0 || node == nullptr) return;
  c4_View items = view[row](fields).GetView();
  const int count = node->NumFields();
  for (int i = 0; i < count; ++i) {
    const c4_FieldDesc& item = node->SubField(i);
    const char letter[2] = {ColumnTypeOf(item), 0};
    c4_Row described;
    described(name).SetString(item.Name());
    described(type).SetString(letter);
    items.AppendRow(described);
  }
  // A "^" item repeats the enclosing structure: describing it again would
  // not end.
  if (node->IsRecursive()) return;
  for (int i = 0; i < count; ++i) {
    c4_FieldDesc& item = node->SubField(i);
    if (item.Type() == 'V' && !item.IsRecursive())
      FillStructureView(row, i, view, &item);
  }
}
