// The column formats' common base, and the narrow face of the stored
// sequence that owns a format's columns: only what a format asks of its
// owner, so that the formats sit below the sequence that makes them.
#ifndef ENGINE_FORMAT_H_
#define ENGINE_FORMAT_H_

#include "handler.h"
#include "values.h"

class c4_Column;
class c4_ColumnOwner;
class c4_TreeOwner;

// What a column format needs of the stored sequence holding it.
class c4_FormatOwner {
 public:
  // The owner's row count.
  virtual int Rows() = 0;
  // Sequences above the owner: 0 for a root or a free-standing sequence.
  virtual int NestingDepth() const = 0;
  // The owner's scratch buffer, which a fetched value may be copied into;
  // valid until the next fetch through the owner.
  virtual c4_Bytes& Scratch() = 0;
  // The owner of the columns of the formats (the persistence manager), or
  // null for a sequence kept in memory only.
  virtual c4_ColumnOwner* ColumnOwner() = 0;
  // A column turned out damaged at its first use.
  virtual void MarkFoundDamaged() = 0;
  // The persistence manager, null without one.
  virtual c4_TreeOwner* Persister() = 0;

 protected:
  ~c4_FormatOwner() = default;
};

// A handler that keeps its values in stored columns of one stored sequence,
// its owner. The owner outlives the handler (it deletes its handlers).
class c4_FormatHandler : public c4_Handler {
 public:
  c4_FormatHandler(const c4_Property& property, c4_FormatOwner& owner);
  ~c4_FormatHandler() override;

  c4_FormatOwner& Owner() const { return owner_; }
  // Whether the owner has a persistence manager.
  bool HasStorage() override;

 protected:
  // Returns column to its unloaded state so the next access reloads it; a
  // dirty column only lets go of the mapping, keeping its unwritten changes.
  static void ReleaseColumn(c4_Column& column);

  c4_FormatOwner& owner_;
};

#endif  // ENGINE_FORMAT_H_
