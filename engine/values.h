// Small value types and containers every engine class rests on: shared
// text values, byte blocks with an inline buffer, a raw growable block and
// the integer, pointer and name vectors built on it. None of them knows
// about views or files.
#ifndef ENGINE_VALUES_H_
#define ENGINE_VALUES_H_

#include <cassert>
#include <cstddef>
#include <cstdint>

typedef uint8_t t4_byte;

// Largest length (exclusive) of any block, text or vector: the stored
// format keeps 32-bit fields, so nothing in memory may reach 2^31 bytes.
const int64_t kMaxBlockLength = int64_t(1) << 31;

// Negative, zero or positive like strcmp, without regard to letter case
// (locale lower-case table, bytes taken as signed characters).
// REQUIRES: a and b are NUL-terminated.
int StrCompareNoCase(const char* a, const char* b);
// StrCompareNoCase on at most the first n bytes of a and b (0 for n = 0).
// REQUIRES: a and b are NUL-terminated or hold n bytes.
int StrCompareNoCase(const char* a, const char* b, size_t n);

// A malloc copy of s (strlen + 1 bytes), null for null. The caller frees it
// with free.
char* StrDup(const char* s);

// A text value. Its buffer is shared by at most 255 values through a one-byte
// count; a further copy gets a buffer of its own. The text is always
// NUL-terminated, so the value converts to a C string without copying.
// Texts of 255 bytes or more must hold no NUL after byte 255 (their length
// is found again by strlen).
class c4_String {
 public:
  // The empty text (the shared empty buffer).
  c4_String();
  // Text of s; null or "" gives the shared empty buffer.
  c4_String(const char* s);
  // A fresh buffer with n bytes copied from data; null data or n <= 0 gives
  // the shared empty buffer.
  c4_String(const void* data, int n);
  // A fresh buffer of n fill bytes (n < 0 taken as 0), even for n = 0.
  c4_String(char fill, int n);
  c4_String(const c4_String& other);
  ~c4_String();
  // Shares or copies the other's buffer first, then releases its own, so
  // assigning a value to itself is harmless.
  c4_String& operator=(const c4_String& other);

  // The NUL-terminated text; valid as long as this value is unchanged.
  operator const char*() const { return Text(); }
  const char* Text() const {
    return reinterpret_cast<const char*>(buffer_ + 2);
  }

  // Number of text bytes.
  int Length() const;
  bool IsEmpty() const { return buffer_[1] == 0; }

  // Count bytes from start (count cut to the end); start >= Length gives the
  // empty text; the whole text shares the buffer.
  // REQUIRES: start >= 0.
  c4_String Substring(int start, int count) const;
  // The first n bytes (n >= Length shares the buffer; n <= 0 is empty).
  c4_String Head(int n) const;
  // The last n bytes (n >= Length shares the buffer; n <= 0 is empty).
  c4_String Tail(int n) const;

  bool operator==(const c4_String& other) const;
  bool operator!=(const c4_String& other) const { return !(*this == other); }
  bool operator==(const char* s) const { return CompareText(s) == 0; }
  bool operator!=(const char* s) const { return CompareText(s) != 0; }

  // 0 when s is this value's own text pointer, else strcmp(text, s).
  int CompareText(const char* s) const;
  // 0 when s is this value's own text pointer, else StrCompareNoCase.
  int CompareIgnoringCase(const char* s) const;

  // Searches on the NUL-terminated text; each returns a position or -1.
  // IndexOf(char) finds the terminating NUL for c = 0.
  int IndexOf(char c) const;
  int LastIndexOf(char c) const;
  int IndexOf(const char* s) const;  // 0 for an empty s
  int IndexOfAny(const char* set) const;
  // Head of the leading run made only of / free of characters in set.
  c4_String PrefixIn(const char* set) const;
  c4_String PrefixNotIn(const char* set) const;

  // Adds one sharer to buffer; false (count unchanged) when 255 values
  // already share it.
  static bool TryShare(t4_byte* buffer);

 private:
  // Makes a fresh buffer holding n bytes of data (the shared empty buffer for
  // n <= 0 or a length that would reach kMaxBlockLength).
  void Init(const void* data, int64_t n);
  // Shares other's buffer, or copies its text when it cannot be shared.
  void Adopt(t4_byte* other);
  void Release();

  // Byte 0: sharer count, byte 1: length byte (255 for 255 and more),
  // then the text and a NUL.
  t4_byte* buffer_;

  friend c4_String operator+(const c4_String& a, const c4_String& b);
};

// A fresh text holding a's text followed by b's (empty when the sum would
// reach kMaxBlockLength).
c4_String operator+(const c4_String& a, const c4_String& b);

// A block of bytes. Up to 16 bytes are copied into the value itself; larger
// private copies live on the heap; a value may also refer to memory owned by
// someone else (a column, the mapping, the caller), and is then valid only
// as long as that memory is.
class c4_Bytes {
 public:
  static const int kInlineSize = 16;

  c4_Bytes() : data_(nullptr), size_(0), owns_(false) {}
  // Refers to data; with copy, takes a private copy at once.
  c4_Bytes(const void* data, int size, bool copy = false)
      : data_(static_cast<t4_byte*>(const_cast<void*>(data))),
        size_(size),
        owns_(false) {
    if (copy) TakePrivateCopy();
  }
  // Private copies are copied again; a reference to third-party memory is
  // copied as a reference to the same memory.
  c4_Bytes(const c4_Bytes& other);
  ~c4_Bytes() {
    if (owns_) FreeOwned();
  }
  c4_Bytes& operator=(const c4_Bytes& other);

  // Copies the referred bytes into the inline buffer (<= 16) or a new heap
  // block (> 16); nothing for a size <= 0.
  void TakePrivateCopy();
  // Gives the value n uninitialised private bytes (n < 0 taken as 0) and
  // returns them; valid until the next change of this value.
  t4_byte* Allocate(int n);
  // Allocate followed by n zero bytes.
  t4_byte* AllocateZeroed(int n);
  // Exchanges the two values, inline buffers included.
  void Swap(c4_Bytes& other);

  bool operator==(const c4_Bytes& other) const;
  bool operator!=(const c4_Bytes& other) const { return !(*this == other); }

  const t4_byte* Contents() const { return data_; }
  int Size() const { return size_; }

 private:
  void FreeOwned();
  void CopyFrom(const c4_Bytes& other);

  t4_byte inline_[kInlineSize];
  t4_byte* data_;
  int size_;
  bool owns_;
};

// A raw malloc block whose capacity is a multiple of 64 bytes. A block that
// outgrows its capacity gets half as much again, so a block grown a few
// bytes at a time reallocates a logarithmic number of times; one shrunk
// below a quarter of its capacity gives the rest back. Grown bytes are zero.
// Lengths that would reach kMaxBlockLength, and failed allocations, are
// refused: the operation returns false and the block is unchanged.
class c4_GrowBlock {
 public:
  c4_GrowBlock() : data_(nullptr), length_(0), capacity_(0) {}
  ~c4_GrowBlock();
  c4_GrowBlock(const c4_GrowBlock&) = delete;
  c4_GrowBlock& operator=(const c4_GrowBlock&) = delete;

  // Makes the block n bytes long. REQUIRES: n >= 0.
  bool Resize(int64_t n);
  // Resize(n) only when n exceeds the length.
  bool GrowTo(int64_t n);
  // Inserts n bytes at offset; their old content stays and is for the
  // caller to overwrite. REQUIRES: 0 <= offset <= length, n >= 0.
  bool OpenAt(int64_t offset, int64_t n);
  // Removes n bytes at offset. REQUIRES: the range lies within the block.
  void CloseAt(int64_t offset, int64_t n);

  int Length() const { return length_; }
  // The bytes; null while the length is 0. Valid until the next change.
  t4_byte* Contents() const { return data_; }

 private:
  // Resize, the grown bytes zeroed only when zero is set.
  bool ResizeTo(int64_t n, bool zero);

  t4_byte* data_;
  int length_;
  int64_t capacity_;
};

// A vector of signed 32-bit integers.
class c4_IntVector {
 public:
  int GetSize() const { return block_.Length() / int(sizeof(int32_t)); }
  // Makes the vector n entries long; new entries are 0.
  bool SetSize(int n);
  int GetAt(int index) const {
    assert(0 <= index && index < GetSize());
    return Contents()[index];
  }
  void SetAt(int index, int value) {
    assert(0 <= index && index < GetSize());
    Contents()[index] = value;
  }
  int32_t* Contents() const {
    return reinterpret_cast<int32_t*>(block_.Contents());
  }

  // Appends value; returns its index, or -1 when refused.
  int Append(int value);
  // Inserts count copies of value at index. REQUIRES: 0 <= index <= size.
  bool InsertAt(int index, int value, int count = 1);
  // REQUIRES: the range lies within the vector.
  void RemoveAt(int index, int count = 1);

 private:
  c4_GrowBlock block_;
};

// A vector of pointers (pointer-sized slots). It does not own what the
// entries point at.
class c4_PtrVector {
 public:
  int GetSize() const { return block_.Length() / int(sizeof(void*)); }
  // Makes the vector n entries long; new entries are null.
  bool SetSize(int n);
  void* GetAt(int index) const {
    assert(0 <= index && index < GetSize());
    return Contents()[index];
  }
  void SetAt(int index, void* value) {
    assert(0 <= index && index < GetSize());
    Contents()[index] = value;
  }
  void** Contents() const {
    return reinterpret_cast<void**>(block_.Contents());
  }

  // Appends value; returns its index, or -1 when refused.
  int Append(void* value);
  // Inserts count copies of value at index. REQUIRES: 0 <= index <= size.
  bool InsertAt(int index, void* value, int count = 1);
  // REQUIRES: the range lies within the vector.
  void RemoveAt(int index, int count = 1);

 private:
  c4_GrowBlock block_;
};

// A vector of names: each entry is a malloc copy it owns, the shared empty
// text "" (never allocated, never freed), or null for an entry not yet
// stored.
class c4_NameVector {
 public:
  c4_NameVector() {}
  ~c4_NameVector();
  c4_NameVector(const c4_NameVector&) = delete;
  c4_NameVector& operator=(const c4_NameVector&) = delete;

  int GetSize() const { return names_.GetSize(); }
  // The stored pointer (null for an entry never stored); valid until that
  // entry changes.
  const char* GetAt(int index) const;
  // Entries from n on are freed; entries added by growing hold "".
  bool Resize(int n);
  // Replaces the entry with a copy of text ("" for null or empty).
  void Store(int index, const char* text);
  // Appends a copy of text; returns its index, or -1 when refused.
  int Append(const char* text);
  bool InsertAt(int index, const char* text, int count = 1);
  void RemoveAt(int index, int count = 1);

 private:
  void Free(int index);

  c4_PtrVector names_;
};

#endif  // ENGINE_VALUES_H_
