// Text values, byte blocks, the growable block and the vectors on it.
//
// Text buffers: byte 0 counts the values sharing the buffer (1 to 255),
// byte 1 holds the length when below 255 (255 otherwise, the rest found by
// strlen), then the text and a NUL. The shared empty buffer is static and
// its count is never touched, so it is never freed and never written.
#include "values.h"

#include <cassert>
#include <cctype>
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

int StrCompareNoCase(const char* a, const char* b) {
  int x, y;
  do {
    x = static_cast<signed char>(*a++);
    y = static_cast<signed char>(*b++);
  } while (x != 0 && (x == y || LowerSigned(x) == LowerSigned(y)));
  return LowerSigned(x) - LowerSigned(y);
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
  _buffer = sharedEmptyText;
  if (data == nullptr || n <= 0) return;
  t4_byte* fresh = NewTextBuffer(data, n, 0);
  if (fresh != nullptr) _buffer = fresh;
}

void c4_String::Adopt(t4_byte* other) {
  if (other == sharedEmptyText || TryShare(other)) {
    _buffer = other;
    return;
  }
  // 255 values share it already: this one gets a copy of its own.
  const char* text = reinterpret_cast<const char*>(other + 2);
  int64_t n = other[1] < 255 ? other[1] : 255 + int64_t(strlen(text + 255));
  Init(text, n);
}

void c4_String::Release() {
  if (_buffer != sharedEmptyText && --_buffer[0] == 0) delete[] _buffer;
}

c4_String::c4_String() : _buffer(sharedEmptyText) {}

c4_String::c4_String(const char* s) {
  Init(s, s != nullptr ? int64_t(strlen(s)) : 0);
}

c4_String::c4_String(const void* data, int n) { Init(data, n); }

c4_String::c4_String(char fill, int n) {
  t4_byte* fresh = NewTextBuffer(nullptr, n < 0 ? 0 : n, fill);
  _buffer = fresh != nullptr ? fresh : sharedEmptyText;
}

c4_String::c4_String(const c4_String& other) { Adopt(other._buffer); }

c4_String::~c4_String() { Release(); }

c4_String& c4_String::operator=(const c4_String& other) {
  t4_byte* old = _buffer;
  Adopt(other._buffer);
  t4_byte* adopted = _buffer;
  // Released only now, so that assigning a value to itself keeps the buffer.
  _buffer = old;
  Release();
  _buffer = adopted;
  return *this;
}

int c4_String::Length() const {
  if (_buffer[1] < 255) return _buffer[1];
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
  if (_buffer == other._buffer) return true;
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
    result._buffer = fresh;
  }
  return result;
}

// ---------------------------------------------------------------------------
// c4_Bytes

c4_Bytes::c4_Bytes(const c4_Bytes& other) : _data(nullptr), _size(0), _owns(false) {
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
  if (_owns) delete[] _data;
  _owns = false;
  _data = nullptr;
  _size = 0;
}

void c4_Bytes::CopyFrom(const c4_Bytes& other) {
  _data = other._data;
  _size = other._size;
  // A private copy is copied again; memory of a third party is shared.
  if (other._owns || other._data == other._inline) TakePrivateCopy();
  // An empty inline value copies nothing, but must not point at the source.
  if (_data == other._inline) _data = _inline;
}

void c4_Bytes::TakePrivateCopy() {
  const t4_byte* source = _data;
  bool ownedBefore = _owns;
  _owns = _size > kInlineSize;
  if (_size <= 0) return;
  if (_owns) {
    t4_byte* block = new (std::nothrow) t4_byte[size_t(_size)];
    if (block == nullptr) {
      _owns = ownedBefore;
      _data = nullptr;
      _size = 0;
      return;
    }
    memcpy(block, source, size_t(_size));
    _data = block;
  } else {
    memmove(_inline, source, size_t(_size));
    _data = _inline;
  }
  if (ownedBefore) delete[] source;
}

t4_byte* c4_Bytes::Allocate(int n) {
  FreeOwned();
  if (n < 0) n = 0;
  if (n > kInlineSize) {
    _data = new (std::nothrow) t4_byte[size_t(n)];
    if (_data == nullptr) return nullptr;
    _owns = true;
  } else {
    _data = _inline;
  }
  _size = n;
  return _data;
}

t4_byte* c4_Bytes::AllocateZeroed(int n) {
  t4_byte* p = Allocate(n);
  if (p != nullptr) memset(p, 0, size_t(_size));
  return p;
}

void c4_Bytes::Swap(c4_Bytes& other) {
  bool thisInline = _data == _inline;
  bool otherInline = other._data == other._inline;
  std::swap(_data, other._data);
  std::swap(_size, other._size);
  std::swap(_owns, other._owns);
  if (thisInline || otherInline) {
    t4_byte temp[kInlineSize];
    memcpy(temp, _inline, kInlineSize);
    memcpy(_inline, other._inline, kInlineSize);
    memcpy(other._inline, temp, kInlineSize);
    if (thisInline) other._data = other._inline;
    if (otherInline) _data = _inline;
  }
}

bool c4_Bytes::operator==(const c4_Bytes& other) const {
  // Sizes first: two values over the same memory but of other lengths differ.
  if (_size != other._size) return false;
  if (_data == other._data || _size <= 0) return true;
  return memcmp(_data, other._data, size_t(_size)) == 0;
}

// ---------------------------------------------------------------------------
// c4_GrowBlock

c4_GrowBlock::~c4_GrowBlock() { free(_data); }

bool c4_GrowBlock::Resize(int64_t n) { return ResizeTo(n, true); }

bool c4_GrowBlock::ResizeTo(int64_t n, bool zero) {
  assert(n >= 0);
  if (n >= kMaxBlockLength) return false;
  if (n == 0) {
    free(_data);
    _data = nullptr;
    _capacity = 0;
  } else if (n > _capacity || n < _capacity / 4) {
    const int64_t fitted = (n + 63) & ~int64_t(63);
    int64_t capacity = fitted;
    // Growing by a fraction of what is there keeps a block that grows by
    // one entry at a time from reallocating (and moving) at every step.
    if (n > _capacity) {
      const int64_t ample = (_capacity + _capacity / 2 + 63) & ~int64_t(63);
      if (ample > capacity && ample < kMaxBlockLength) capacity = ample;
    }
    void* block = realloc(_data, size_t(capacity));
    if (block == nullptr && capacity > fitted)
      block = realloc(_data, size_t(capacity = fitted));
    if (block != nullptr) {
      _data = static_cast<t4_byte*>(block);
      _capacity = capacity;
    } else if (n > _length) {
      return false;
    }
    // A failed shrink keeps the larger block, which still holds n bytes.
  }
  if (zero && n > _length) memset(_data + _length, 0, size_t(n - _length));
  _length = int(n);
  return true;
}

bool c4_GrowBlock::GrowTo(int64_t n) { return n <= _length || Resize(n); }

bool c4_GrowBlock::OpenAt(int64_t offset, int64_t n) {
  assert(0 <= offset && offset <= _length && n >= 0);
  // The opened bytes are the caller's to write: no zeroing first.
  if (!ResizeTo(int64_t(_length) + n, false)) return false;
  if (offset + n < _length)
    memmove(_data + offset + n, _data + offset, size_t(_length - offset - n));
  return true;
}

void c4_GrowBlock::CloseAt(int64_t offset, int64_t n) {
  assert(0 <= offset && n >= 0 && offset + n <= _length);
  if (offset + n < _length)
    memmove(_data + offset, _data + offset + n, size_t(_length - offset - n));
  Resize(_length - n);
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
  if (!block.GrowTo((int64_t(index) + 1) * int64_t(sizeof(T)))) return -1;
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

bool c4_IntVector::SetSize(int n) { return ResizeEntries<int32_t>(_block, n); }


int c4_IntVector::Append(int value) { return AppendEntry<int32_t>(_block, value); }

bool c4_IntVector::InsertAt(int index, int value, int count) {
  return InsertEntries<int32_t>(_block, index, value, count);
}

void c4_IntVector::RemoveAt(int index, int count) {
  RemoveEntries<int32_t>(_block, index, count);
}

bool c4_PtrVector::SetSize(int n) { return ResizeEntries<void*>(_block, n); }


int c4_PtrVector::Append(void* value) { return AppendEntry<void*>(_block, value); }

bool c4_PtrVector::InsertAt(int index, void* value, int count) {
  return InsertEntries<void*>(_block, index, value, count);
}

void c4_PtrVector::RemoveAt(int index, int count) {
  RemoveEntries<void*>(_block, index, count);
}

// ---------------------------------------------------------------------------
// c4_NameVector

c4_NameVector::~c4_NameVector() { Resize(0); }

const char* c4_NameVector::GetAt(int index) const {
  return static_cast<const char*>(_names.GetAt(index));
}

void c4_NameVector::Free(int index) {
  char* name = static_cast<char*>(_names.GetAt(index));
  if (name != nullptr && name != sharedEmptyName) free(name);
  _names.SetAt(index, nullptr);
}

bool c4_NameVector::Resize(int n) {
  int old = GetSize();
  for (int i = n; i < old; ++i) Free(i);
  if (!_names.SetSize(n)) return false;
  for (int i = old; i < n; ++i) _names.SetAt(i, sharedEmptyName);
  return true;
}

void c4_NameVector::Store(int index, const char* text) {
  // Copied before the old entry is freed: text may be that very entry.
  char* copy = text != nullptr && *text != 0 ? StrDup(text) : nullptr;
  Free(index);
  _names.SetAt(index, copy != nullptr ? copy : sharedEmptyName);
}

int c4_NameVector::Append(const char* text) {
  int index = _names.Append(nullptr);
  if (index >= 0) Store(index, text);
  return index;
}

bool c4_NameVector::InsertAt(int index, const char* text, int count) {
  if (!_names.InsertAt(index, nullptr, count)) return false;
  for (int i = 0; i < count; ++i) Store(index + i, text);
  return true;
}

void c4_NameVector::RemoveAt(int index, int count) {
  for (int i = 0; i < count; ++i) Free(index + i);
  _names.RemoveAt(index, count);
}
