// Handlers for the sequence, handler and view tests that keep their values
// in a plain vector, so the generic row operations can be tested apart from
// the stored formats. Their memory moves under insertion and their fetches
// share one buffer, as stored columns do, so values that a caller should
// have copied go stale where a test can see it.
#ifndef TESTS_ENGINE_SUPPORT_VECTOR_HANDLER_H_
#define TESTS_ENGINE_SUPPORT_VECTOR_HANDLER_H_

#include <string>
#include <vector>

#include "stored_sequence.h"
#include "sequence.h"

class VectorHandler : public c4_Handler {
 public:
  // With sharedFetch, every fetch copies the value into one buffer, as the
  // scratch buffer of a sequence is reused.
  VectorHandler(const c4_Property& property, bool sharedFetch = false)
      : c4_Handler(property), sharedFetch_(sharedFetch) {}

  // Without a walk, rows empty values; nothing is read from a walk.
  bool ReadLayout(int rows, const uint8_t** walk, const uint8_t*) override {
    if (walk == nullptr) values_.assign(size_t(rows), std::string());
    return true;
  }
  int ValueSize(int row) override { return int(values_[row].size()); }
  const uint8_t* FetchValue(int row, int& length) override {
    length = int(values_[row].size());
    if (!sharedFetch_) return Bytes(values_[row]);
    fetched_ = values_[row];
    return Bytes(fetched_);
  }
  void StoreValue(int row, const c4_Bytes& value) override {
    values_[row].assign(reinterpret_cast<const char*>(value.Contents()),
                        size_t(value.Size()));
  }
  // Opens the rows first and copies afterwards, like a column making room:
  // a value that lies in this handler's memory is gone by then.
  void InsertValues(int row, const c4_Bytes& value, int count) override {
    values_.insert(values_.begin() + row, size_t(count), std::string());
    for (int k = 0; k < count; ++k) StoreValue(row + k, value);
  }
  void RemoveValues(int row, int count) override {
    values_.erase(values_.begin() + row, values_.begin() + row + count);
  }

  int Count() const { return int(values_.size()); }

 private:
  static const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  }

  bool sharedFetch_;
  std::vector<std::string> values_;
  std::string fetched_;
};

// A free-standing sequence whose columns are vector handlers. Like the
// stored formats it has no column for letters outside ILFDSB, unless made
// lenient.
class VectorSeq : public c4_HandlerSeq {
 public:
  explicit VectorSeq(bool lenient = false) : lenient_(lenient) {}

  c4_Handler* MakeHandler(const c4_Property& property) override {
    const char type = property.Type();
    if (!lenient_ &&
        (type == 0 || std::string("ILFDSB").find(type) == std::string::npos))
      return nullptr;
    return new VectorHandler(property);
  }

  VectorHandler* Column(int column) {
    return static_cast<VectorHandler*>(HandlerAt(column));
  }

 private:
  bool lenient_;
};

#endif  // TESTS_ENGINE_SUPPORT_VECTOR_HANDLER_H_
