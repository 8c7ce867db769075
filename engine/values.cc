// Text values, byte blocks, the growable block and the vectors on it.
//
// Text buffers: byte 0 counts the values sharing the buffer (1 to 255),
// byte 1 holds the length when below 255 (255 otherwise, the rest found by
// strlen), then the text and a NUL. The shared empty buffer is static and
// its count is never touched, so it is never freed and never written.
#include "values.h"

#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

t4_byte sharedEmptyText[3] = {0, 0, 0};

// The names of a c4_NameVector that are empty all point here.
char sharedEmptyName[1] = {0};

int LowerSigned(int c) {
  int lower = tolower(static_cast<unsigned char>(c));
  return c < 0 ? static_cast<signed char>(lower) : lower;
}

// A fresh text buffer with n bytes of data (n fill bytes when data is
// null), count 1; null when it cannot be had or would be too long.
t4_byte* NewTextBuffer(const void* data, int64_t n, char fill) {
  if (n < 0 || n + 3 >= kMaxBlockLength) return nullptr;
  t4_byte* buffer = new (std::nothrow) t4_byte[size_t(n) + 3];
  if (buffer == nullptr) return nullptr;
  buffer[0] = 1;
  buffer[1] = static_cast<t4_byte>(n < 255 ? n : 255);
  if (data != nullptr)
    memcpy(buffer + 2, data, size_t(n));
  else
    memset(buffer + 2, fill, size_t(n));
  buffer[2 + n] = 0;
  return buffer;
}

}  // namespace

int StrCompareNoCase(const char* a, const char* b, size_t n) {
  for (; n > 0; --n) {
    const int x = static_cast<signed char>(*a++);
    const int y = static_cast<signed char>(*b++);
    // Equal bytes need no case table, so texts that match byte for byte
    // (the usual answer) cost no lookups.
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    const int difference = LowerSigned(x) - LowerSigned(y);
    if (difference != 0 || x == 0) return difference;
  }
  return 0;
}

int StrCompareNoCase(const char* a, const char* b) {
  return StrCompareNoCase(a, b, SIZE_MAX);
}

char* StrDup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

// ---------------------------------------------------------------------------
// c4_String

bool c4_String::TryShare(t4_byte* buffer) {
  if (buffer[0] == 255) return false;
  ++buffer[0];
  return true;
}

void c4_String::Init(const void* data, int64_t n) {
  buffer_ = sharedEmptyText;
  if (data == nullptr || n <= 0) return;
  t4_byte* fresh = NewTextBuffer(data, n, 0);
  if (fresh != nullptr) buffer_ = fresh;
}

void c4_String::Adopt(t4_byte* other) {
  if (other == sharedEmptyText || TryShare(other)) {
    buffer_ = other;
    return;
  }
  // 255 values share it already: this one gets a copy of its own.
  const char* text = reinterpret_cast<const char*>(other + 2);
  int64_t n = other[1] < 255 ? other[1] : 255 + int64_t(strlen(text + 255));
  Init(text, n);
}

void c4_String::Release() {
  if (buffer_ != sharedEmptyText && --buffer_[0] == 0) delete[] buffer_;
}

c4_String::c4_String() : buffer_(sharedEmptyText) {}

c4_String::c4_String(const char* s) {
  Init(s, s != nullptr ? int64_t(strlen(s)) : 0);
}

c4_String::c4_String(const void* data, int n) { Init(data, n); }

c4_String::c4_String(char fill, int n) {
  t4_byte* fresh = NewTextBuffer(nullptr, n < 0 ? 0 : n, fill);
  buffer_ = fresh != nullptr ? fresh : sharedEmptyText;
}

c4_String::c4_String(const c4_String& other) { Adopt(other.buffer_); }

c4_String::~c4_String() { Release(); }

c4_String& c4_String::operator=(const c4_String& other) {
  t4_byte* old = buffer_;
  Adopt(other.buffer_);
  t4_byte* adopted = buffer_;
  // Released only now, so that assigning a value to itself keeps the buffer.
  buffer_ = old;
  Release();
  buffer_ = adopted;
  return *this;
}

int c4_String::Length() const {
  if (buffer_[1] < 255) return buffer_[1];
  return 255 + int(strlen(Text() + 255));
}

c4_String c4_String::Substring(int start, int count) const {
  assert(start >= 0);
  int length = Length();
  if (start >= length) return c4_String();
  if (count > length - start) count = length - start;
  if (start == 0 && count == length) return *this;
  return c4_String(Text() + start, count);
}

c4_String c4_String::Head(int n) const {
  if (n >= Length()) return *this;
  return c4_String(Text(), n);
}

c4_String c4_String::Tail(int n) const {
  int length = Length();
  if (n >= length) return *this;
  if (n <= 0) return c4_String();
  return c4_String(Text() + length - n, n);
}

bool c4_String::operator==(const c4_String& other) const {
  if (buffer_ == other.buffer_) return true;
  int length = Length();
  if (length != other.Length()) return false;
  return memcmp(Text(), other.Text(), size_t(length)) == 0;
}

int c4_String::CompareText(const char* s) const {
  return s == Text() ? 0 : strcmp(Text(), s);
}

int c4_String::CompareIgnoringCase(const char* s) const {
  return s == Text() ? 0 : StrCompareNoCase(Text(), s);
}

int c4_String::IndexOf(char c) const {
  const char* p = strchr(Text(), c);
  return p != nullptr ? int(p - Text()) : -1;
}

int c4_String::LastIndexOf(char c) const {
  const char* p = strrchr(Text(), c);
  return p != nullptr ? int(p - Text()) : -1;
}

int c4_String::IndexOf(const char* s) const {
  const char* p = strstr(Text(), s);
  return p != nullptr ? int(p - Text()) : -1;
}

int c4_String::IndexOfAny(const char* set) const {
  const char* p = strpbrk(Text(), set);
  return p != nullptr ? int(p - Text()) : -1;
}

c4_String c4_String::PrefixIn(const char* set) const {
  return Head(int(strspn(Text(), set)));
}

c4_String c4_String::PrefixNotIn(const char* set) const {
  return Head(int(strcspn(Text(), set)));
}

c4_String operator+(const c4_String& a, const c4_String& b) {
  int64_t na = a.Length(), nb = b.Length();
  c4_String result;
  t4_byte* fresh = NewTextBuffer(nullptr, na + nb, 0);
  if (fresh != nullptr) {
    memcpy(fresh + 2, a.Text(), size_t(na));
    memcpy(fresh + 2 + na, b.Text(), size_t(nb));
    result.buffer_ = fresh;
  }
  return result;
}

// ---------------------------------------------------------------------------
// c4_Bytes

c4_Bytes::c4_Bytes(const c4_Bytes& other)
    : data_(nullptr), size_(0), owns_(false) {
  CopyFrom(other);
}

c4_Bytes& c4_Bytes::operator=(const c4_Bytes& other) {
  if (this != &other) {
    FreeOwned();
    CopyFrom(other);
  }
  return *this;
}

void c4_Bytes::FreeOwned() {
  if (owns_) delete[] data_;
  owns_ = false;
  data_ = nullptr;
  size_ = 0;
}

void c4_Bytes::CopyFrom(const c4_Bytes& other) {
  data_ = other.data_;
  size_ = other.size_;
  // A private copy is copied again; memory of a third party is shared.
  if (other.owns_ || other.data_ == other.inline_) TakePrivateCopy();
  // An empty inline value copies nothing, but must not point at the source.
  if (data_ == other.inline_) data_ = inline_;
}

void c4_Bytes::TakePrivateCopy() {
  const t4_byte* source = data_;
  bool ownedBefore = owns_;
  owns_ = size_ > kInlineSize;
  if (size_ <= 0) return;
  if (owns_) {
    t4_byte* block = new (std::nothrow) t4_byte[size_t(size_)];
    if (block == nullptr) {
      owns_ = ownedBefore;
      data_ = nullptr;
      size_ = 0;
      return;
    }
    memcpy(block, source, size_t(size_));
    data_ = block;
  } else {
    memmove(inline_, source, size_t(size_));
    data_ = inline_;
  }
  if (ownedBefore) delete[] source;
}

t4_byte* c4_Bytes::Allocate(int n) {
  FreeOwned();
  if (n < 0) n = 0;
  if (n > kInlineSize) {
    data_ = new (std::nothrow) t4_byte[size_t(n)];
    if (data_ == nullptr) return nullptr;
    owns_ = true;
  } else {
    data_ = inline_;
  }
  size_ = n;
  return data_;
}

t4_byte* c4_Bytes::AllocateZeroed(int n) {
  t4_byte* p = Allocate(n);
  if (p != nullptr) memset(p, 0, size_t(size_));
  return p;
}

void c4_Bytes::Swap(c4_Bytes& other) {
  bool thisInline = data_ == inline_;
  bool otherInline = other.data_ == other.inline_;
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(owns_, other.owns_);
  if (thisInline || otherInline) {
    t4_byte temp[kInlineSize];
    memcpy(temp, inline_, kInlineSize);
    memcpy(inline_, other.inline_, kInlineSize);
    memcpy(other.inline_, temp, kInlineSize);
    if (thisInline) other.data_ = other.inline_;
    if (otherInline) data_ = inline_;
  }
}

bool c4_Bytes::operator==(const c4_Bytes& other) const {
  // Sizes first: two values over the same memory but of other lengths differ.
  if (size_ != other.size_) return false;
  if (data_ == other.data_ || size_ <= 0) return true;
  return memcmp(data_, other.data_, size_t(size_)) == 0;
}

// ---------------------------------------------------------------------------
// c4_GrowBlock

c4_GrowBlock::~c4_GrowBlock() { free(data_); }

bool c4_GrowBlock::Resize(int64_t n) { return ResizeTo(n, true); }

bool c4_GrowBlock::ResizeTo(int64_t n, bool zero) {
  assert(n >= 0);
  if (n >= kMaxBlockLength) return false;
  if (n == 0) {
    free(data_);
    data_ = nullptr;
    capacity_ = 0;
  } else if (n > capacity_ || n < capacity_ / 4) {
    const int64_t fitted = (n + 63) & ~int64_t(63);
    int64_t capacity = fitted;
    // Growing by a fraction of what is there keeps a block that grows by
    // one entry at a time from reallocating (and moving) at every step.
    if (n > capacity_) {
      const int64_t ample = (capacity_ + capacity_ / 2 + 63) & ~int64_t(63);
      if (ample > capacity && ample < kMaxBlockLength) capacity = ample;
    }
    void* block = realloc(data_, size_t(capacity));
    if (block == nullptr && capacity > fitted)
      block = realloc(data_, size_t(capacity = fitted));
    if (block != nullptr) {
      data_ = static_cast<t4_byte*>(block);
      capacity_ = capacity;
    } else if (n > length_) {
      return false;
    }
    // A failed shrink keeps the larger block, which still holds n bytes.
  }
  if (zero && n > length_) memset(data_ + length_, 0, size_t(n - length_));
  length_ = int(n);
  return true;
}

bool c4_GrowBlock::GrowTo(int64_t n) { return n <= length_ || Resize(n); }

bool c4_GrowBlock::OpenAt(int64_t offset, int64_t n) {
  assert(0 <= offset && offset <= length_ && n >= 0);
  // The opened bytes are the caller's to write: no zeroing first.
  if (!ResizeTo(int64_t(length_) + n, false)) return false;
  if (offset + n < length_)
    memmove(data_ + offset + n, data_ + offset, size_t(length_ - offset - n));
  return true;
}

void c4_GrowBlock::CloseAt(int64_t offset, int64_t n) {
  assert(0 <= offset && n >= 0 && offset + n <= length_);
  if (offset + n < length_)
    memmove(data_ + offset, data_ + offset + n, size_t(length_ - offset - n));
  Resize(length_ - n);
}

// ---------------------------------------------------------------------------
// c4_IntVector and c4_PtrVector: the same operations on entries of their
// own size, computed in 64 bits so that no entry count wraps a byte length.

namespace {

template <class T>
T* EntriesOf(const c4_GrowBlock& block) {
  return reinterpret_cast<T*>(block.Contents());
}

template <class T>
bool ResizeEntries(c4_GrowBlock& block, int n) {
  assert(n >= 0);
  return block.Resize(int64_t(n) * int64_t(sizeof(T)));
}

template <class T>
int AppendEntry(c4_GrowBlock& block, T value) {
  int index = block.Length() / int(sizeof(T));
  // Opened at the end, without zeroing: the entry is written at once.
  if (!block.OpenAt(block.Length(), int64_t(sizeof(T)))) return -1;
  EntriesOf<T>(block)[index] = value;
  return index;
}

template <class T>
bool InsertEntries(c4_GrowBlock& block, int index, T value, int count) {
  assert(index >= 0 && count >= 0);
  if (!block.OpenAt(int64_t(index) * int64_t(sizeof(T)),
                    int64_t(count) * int64_t(sizeof(T))))
    return false;
  T* entries = EntriesOf<T>(block);
  for (int i = 0; i < count; ++i) entries[index + i] = value;
  return true;
}

template <class T>
void RemoveEntries(c4_GrowBlock& block, int index, int count) {
  block.CloseAt(int64_t(index) * int64_t(sizeof(T)),
                int64_t(count) * int64_t(sizeof(T)));
}

}  // namespace

bool c4_IntVector::SetSize(int n) { return ResizeEntries<int32_t>(block_, n); }

int c4_IntVector::Append(int value) {
  return AppendEntry<int32_t>(block_, value);
}

bool c4_IntVector::InsertAt(int index, int value, int count) {
  return InsertEntries<int32_t>(block_, index, value, count);
}

void c4_IntVector::RemoveAt(int index, int count) {
  RemoveEntries<int32_t>(block_, index, count);
}

bool c4_PtrVector::SetSize(int n) { return ResizeEntries<void*>(block_, n); }

int c4_PtrVector::Append(void* value) {
  return AppendEntry<void*>(block_, value);
}

bool c4_PtrVector::InsertAt(int index, void* value, int count) {
  return InsertEntries<void*>(block_, index, value, count);
}

void c4_PtrVector::RemoveAt(int index, int count) {
  RemoveEntries<void*>(block_, index, count);
}

// ---------------------------------------------------------------------------
// c4_NameVector

c4_NameVector::~c4_NameVector() { Resize(0); }

const char* c4_NameVector::GetAt(int index) const {
  return static_cast<const char*>(names_.GetAt(index));
}

void c4_NameVector::Free(int index) {
  char* name = static_cast<char*>(names_.GetAt(index));
  if (name != nullptr && name != sharedEmptyName) free(name);
  names_.SetAt(index, nullptr);
}

bool c4_NameVector::Resize(int n) {
  int old = GetSize();
  for (int i = n; i < old; ++i) Free(i);
  if (!names_.SetSize(n)) return false;
  for (int i = old; i < n; ++i) names_.SetAt(i, sharedEmptyName);
  return true;
}

void c4_NameVector::Store(int index, const char* text) {
  // Copied before the old entry is freed: text may be that very entry.
  char* copy = text != nullptr && *text != 0 ? StrDup(text) : nullptr;
  Free(index);
  names_.SetAt(index, copy != nullptr ? copy : sharedEmptyName);
}

int c4_NameVector::Append(const char* text) {
  int index = names_.Append(nullptr);
  if (index >= 0) Store(index, text);
  return index;
}

bool c4_NameVector::InsertAt(int index, const char* text, int count) {
  if (!names_.InsertAt(index, nullptr, count)) return false;
  for (int i = 0; i < count; ++i) Store(index + i, text);
  return true;
}

void c4_NameVector::RemoveAt(int index, int count) {
  for (int i = 0; i < count; ++i) Free(index + i);
  names_.RemoveAt(index, count);
}
