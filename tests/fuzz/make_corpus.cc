// Writes the seed corpora of the fuzz targets: small databases made by the
// engine itself (every column type, nested and recursive views, free-space
// reuse, append-only segments, an old-format file), their stream forms,
// structure descriptions, and databases behind other bytes.
// Usage: fuzz_make_corpus <corpus directory> (its subdirectories must exist).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fuzz::Bytes;

void Save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir + "/" + name;
  if (!WriteFileBytes(path, bytes)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

// A database built by fill, committed once per step, in the given mode.
Bytes Build(int mode, int steps,
            const std::function<void(c4_Storage&, int)>& fill) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, mode);
  for (int step = 0; step < steps; ++step) {
    fill(storage, step);
    if (!storage.Commit()) {
      fprintf(stderr, "a seed failed to commit\n");
      exit(1);
    }
  }
  return store->Contents();
}

Bytes StreamOf(const Bytes& database) {
  auto storage = fuzz::Open(database, 0);
  ByteStream sink;
  storage->SaveToStream(sink);
  return sink.bytes;
}

void OneInt(c4_Storage& storage, int step) {
  c4_View v = storage.ViewByLayout("v[i:I]");
  if (v.RowCount() == 0) {
    c4_Row row;
    v.AppendRow(row);
  }
  v[0](c4_Property('I', "i")).SetInt(step % 2 == 0 ? 1 : 0);
}

void AllTypes(c4_Storage& storage, int step) {
  c4_View t = storage.ViewByLayout("t[i:I,l:L,f:F,d:D,s:S,b:B,m:M]");
  for (int k = 0; k < 4; ++k) {
    c4_Row row;
    row(c4_Property('I', "i")).SetInt(k * 1000 * (step + 1) - 3);
    row(c4_Property('L', "l")).SetLong((int64_t(1) << 40) + k);
    row(c4_Property('F', "f")).SetFloat(k / 4.0);
    row(c4_Property('D', "d")).SetDouble(-k * 1.5);
    row(c4_Property('S', "s"))
        .SetString(std::string(size_t(k * 3), char('a' + k)).c_str());
    const std::string blob(size_t(k * 60), char(0x80 + k));
    row(c4_Property('B', "b"))
        .SetBytes(c4_Bytes(blob.data(), int(blob.size())));
    row(c4_Property('B', "m")).SetBytes(c4_Bytes("\0\1\2", 3));
    t.AppendRow(row);
  }
  if (step > 0) t.RemoveRows(1, 2);
}

// Integers of every packed width, in views of their own.
void Widths(c4_Storage& storage, int) {
  const int values[] = {0, 1, 3, 15, 127, 32767, -5, 1 << 30};
  for (int w = 0; w < 8; ++w) {
    c4_View v =
        storage.ViewByLayout(("w" + std::to_string(w) + "[n:I]").c_str());
    for (int k = 0; k < 9; ++k) {
      c4_Row row;
      row(c4_Property('I', "n")).SetInt(k % 2 == 0 ? values[w] : 0);
      v.AppendRow(row);
    }
  }
}

void Nested(c4_Storage& storage, int step) {
  c4_View dirs = storage.ViewByLayout(
      "dirs[name:S,parent:I,files[name:S,size:I,contents:B]]");
  const c4_Property name('S', "name"), parent('I', "parent"),
      files('V', "files"), size('I', "size"), contents('B', "contents");
  for (int d = 0; d < 3; ++d) {
    c4_Row row;
    row(name).SetString(("dir" + std::to_string(d)).c_str());
    row(parent).SetInt(d - 1);
    dirs.AppendRow(row);
    c4_View f = dirs[dirs.RowCount() - 1](files).GetView();
    for (int k = 0; k <= d + step; ++k) {
      c4_Row file;
      file(name).SetString("f");
      file(size).SetInt(k * 7);
      file(contents).SetBytes(c4_Bytes("contents", 8));
      f.AppendRow(file);
    }
  }
  if (step > 0) dirs.RemoveRows(0);
}

void Recursive(c4_Storage& storage, int) {
  c4_View tree = storage.ViewByLayout("tree[n:S,kids[^]]");
  const c4_Property n('S', "n"), kids('V', "kids");
  c4_Row row;
  row(n).SetString("top");
  tree.AppendRow(row);
  c4_View level = tree;
  for (int depth = 0; depth < 4; ++depth) {
    c4_View below = level[0](kids).GetView();
    c4_Row child;
    child(n).SetString(("d" + std::to_string(depth)).c_str());
    below.AppendRow(child);
    below.AppendRow(child);
    level = below;
  }
}

void EmptyView(c4_Storage& storage, int) {
  storage.ViewByLayout("empty[a:I,b:S]");
}

// An old-format database: the old header mark, the columns, and a table of
// contents with the structure and old-style placements.
Bytes OldFormat() {
  std::string body;
  body += std::string("ab\0\0cd", 6);  // 8: S, zeros end the values
  body += "abcdef";                    // 14: B data
  body += std::string("\x42\x00", 2);  // 20: B sizes 2 4 0 at four bits
  const std::string text = "v[s:S,b:B]";
  // Varints end with the byte whose top bit is set.
  std::string toc;
  toc += '\x80';
  toc += char(0x80 | text.size());
  toc += text;
  toc += "\x83";              // three rows
  toc += "\x86\x88";          // s: 6 bytes at 8
  toc += "\x86\x8E\x82\x94";  // b: data 6 at 14, sizes 2 at 20
  const int tocAt = 8 + int(body.size());
  std::string file = "JL\x1a\x80";
  for (int i = 0; i < 4; ++i) file += char((tocAt >> (8 * i)) & 0xff);
  file += body + toc + std::string(8, 'Z');
  return Bytes(file.begin(), file.end());
}

Bytes Behind(const Bytes& database, size_t junk) {
  std::string front =
      "\x7f"
      "ELF\x02\x01\x01";
  while (front.size() < junk) front += char(front.size() * 37);
  Bytes out(front.begin(), front.end());
  out.insert(out.end(), database.begin(), database.end());
  return out;
}

// database followed by n stray bytes and a skip record over them.
Bytes WithSkipRecord(Bytes database, int n) {
  database.insert(database.end(), size_t(n), 0x55);
  t4_byte record[kRecordSize];
  MakeTailMarker(record, n, 0);
  database.insert(database.end(), record, record + kRecordSize);
  return database;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  struct Seed {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Seed> databases = {
      {"one-int", Build(1, 1, OneInt)},
      {"one-int-reused", Build(1, 3, OneInt)},
      {"all-types", Build(1, 2, AllTypes)},
      {"widths", Build(1, 1, Widths)},
      {"nested", Build(1, 2, Nested)},
      {"nested-append", Build(2, 3, Nested)},
      {"recursive", Build(1, 1, Recursive)},
      {"empty-view", Build(1, 1, EmptyView)},
  };
  for (const Seed& s : databases) {
    Save(dir + "/file", s.name, s.bytes);
    Save(dir + "/stream", s.name, StreamOf(s.bytes));
  }
  Save(dir + "/file", "old-format", OldFormat());
  Save(dir + "/stream", "empty-storage", StreamOf(Bytes()));

  Save(dir + "/attached", "one-int", Behind(databases[0].bytes, 300));
  Save(dir + "/attached", "nested-append", Behind(databases[5].bytes, 1000));
  Save(dir + "/attached", "skip-record",
       Behind(WithSkipRecord(databases[2].bytes, 24), 64));
  Save(dir + "/attached", "old-format", Behind(OldFormat(), 40));
  Save(dir + "/attached", "no-database", Behind(Bytes(), 200));

  const char* descriptions[] = {
      "",
      "a,b",
      "x:l",
      "x:I9",
      "a,b:i,c[^],d:M",
      "t[n:S,kids[^]]",
      "v[]",
      "a:I[b:S]",
      " a:I",
      "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]",
      "t[i:I,l:L,f:F,d:D,s:S,b:B,m:M],u[x[y[z[w:I]]]]",
      "_C[_O:I,_D[_K:I,_R:I,_B:B]]",
  };
  int k = 0;
  for (const char* text : descriptions) {
    const std::string s(text);
    Save(dir + "/description", "text" + std::to_string(k++),
         Bytes(s.begin(), s.end()));
  }
  return 0;
}
