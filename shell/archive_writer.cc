// The archive writer: attaches a database holding a file tree behind an
// executable image, then proves the result by reading it back.
//
//   archive_writer IMAGE TREE OUTPUT [--without RELATIVE-PATH]...
//   archive_writer --verify EXECUTABLE TREE [--without RELATIVE-PATH]...
//
// The first form copies IMAGE to OUTPUT, stores every file below TREE (the
// members named by --without left out) in a database behind the copy's
// bytes, reopens it read-only and compares every directory and member with
// the tree; OUTPUT appears only when all of that succeeded. The second form
// runs the comparison alone. Exit status 0 on success, 1 with a message on
// standard error otherwise.
//
// The database has the layout the runtime reads:
//   dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]
// Row 0 is the root ("<root>", parent -1); the directories below follow in
// depth-first order of their sorted names, each after its parent. A script
// (a name ending in .tcl or .tm, or tclIndex) holds its plain bytes; any
// other member holds them zlib-compressed exactly when that is strictly
// shorter. Every member carries one fixed date, so one tree always gives the
// same bytes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage.h"
#include "store.h"

namespace {

const char kLayout[] =
    "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]";
const char kRootName[] = "<root>";

// 2002-11-01 00:00:00 UTC: the date of every member, so that a build does
// not depend on when the files were checked out.
const int kMemberDate = 1036108800;

// The settings of the runtime's `zlib compress`, so the runtime would store
// the same bytes for a member it wrote itself.
const int kMemoryLevel = 9;

struct Member {
  std::string name;
  std::string path;  // on disk
};

struct Directory {
  std::string name;
  int parent;
  std::vector<Member> files;
};

struct Properties {
  c4_Property name{'S', "name"};
  c4_Property parent{'I', "parent"};
  c4_Property files{'V', "files"};
  c4_Property size{'I', "size"};
  c4_Property date{'I', "date"};
  c4_Property contents{'B', "contents"};
};

bool Fail(const std::string& message) {
  fprintf(stderr, "archive_writer: %s\n", message.c_str());
  return false;
}

bool ReadFile(const std::string& path, std::string& out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr)
    return Fail("cannot read " + path + ": " + strerror(errno));
  out.clear();
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
    out.append(buffer, got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return Fail("cannot read " + path);
  // The size field is 32 bits wide.
  if (out.size() > size_t(INT_MAX))
    return Fail(path + " is too large to store");
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr)
    return Fail("cannot write " + path + ": " + strerror(errno));
  const bool written =
      fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (fclose(file) != 0 || !written) return Fail("cannot write " + path);
  return true;
}

// Adds dir (at relative, "" for the root) and every directory below it to
// tree, skipping the members listed in without. Names are sorted byte by
// byte, so the order does not depend on the file system.
bool Walk(const std::string& dir, const std::string& relative, int parent,
          const std::vector<std::string>& without,
          std::vector<Directory>& tree) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr)
    return Fail("cannot list " + dir + ": " + strerror(errno));
  std::vector<std::string> names;
  while (dirent* entry = readdir(handle)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());

  const int row = int(tree.size());
  tree.push_back(
      {relative.empty() ? kRootName : relative.substr(relative.rfind('/') + 1),
       parent,
       {}});
  std::vector<std::string> subdirs;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const std::string memberPath =
        relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return Fail("cannot stat " + path);
    if (S_ISDIR(info.st_mode)) {
      subdirs.push_back(name);
    } else if (S_ISREG(info.st_mode)) {
      if (std::find(without.begin(), without.end(), memberPath) ==
          without.end())
        tree[row].files.push_back({name, path});
    } else {
      return Fail(path + " is neither a file nor a directory");
    }
  }
  for (const std::string& name : subdirs) {
    const std::string memberPath =
        relative.empty() ? name : relative + "/" + name;
    if (!Walk(dir + "/" + name, memberPath, row, without, tree)) return false;
  }
  return true;
}

// The zlib-format form of plain, as `zlib compress` makes it.
bool Compress(const std::string& plain, std::string& out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return Fail("cannot start compression");
  out.resize(deflateBound(&stream, uLong(plain.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = uInt(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = uInt(out.size());
  const int code = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (code != Z_STREAM_END) return Fail("compression did not finish");
  return true;
}

// The plain bytes of a member stored compressed, which must come out at
// exactly size bytes.
bool Decompress(const c4_Bytes& stored, int size, std::string& out) {
  // One byte more than expected, so an over-long stream shows as such.
  out.assign(size_t(size) + 1, '\0');
  uLongf length = uLongf(out.size());
  const int code = uncompress(reinterpret_cast<Bytef*>(&out[0]), &length,
                              stored.Contents(), uLong(stored.Size()));
  if (code != Z_OK || length != uLongf(size)) return false;
  out.resize(length);
  return true;
}

// Whether a member is a script the runtime evaluates (a Tcl script, a
// module, an auto-load index). Every start-up and every package load reads
// such members: plain, their bytes come straight from the mapped file (the
// driver's channel reads them there), where a compressed one is first
// inflated into memory and read through a script-level channel.
bool IsScript(const std::string& name) {
  auto endsWith = [&name](const char* tail) {
    const size_t length = strlen(tail);
    return name.size() >= length &&
           name.compare(name.size() - length, length, tail) == 0;
  };
  return endsWith(".tcl") || endsWith(".tm") || name == "tclIndex";
}

// How a member is stored: a script plain, any other member compressed
// exactly when that is strictly shorter.
bool StoredForm(const std::string& name, const std::string& plain,
                std::string& stored) {
  stored = plain;
  if (IsScript(name)) return true;
  std::string packed;
  if (!Compress(plain, packed)) return false;
  if (packed.size() < plain.size()) stored = packed;
  return true;
}

std::string PathOf(const std::vector<Directory>& tree, int row) {
  std::string path;
  for (; row > 0; row = tree[size_t(row)].parent)
    path = "/" + tree[size_t(row)].name + path;
  return path.empty() ? "/" : path;
}

bool Attach(const std::string& output, const std::vector<Directory>& tree) {
  const Properties p;
  c4_Storage storage(output.c_str(), 1);
  if (!storage.Strategy().IsOpen()) return Fail("cannot open " + output);
  if (storage.IsDamaged() || storage.LayoutText()[0] != '\0')
    return Fail(output + " already carries a database");
  c4_View dirs = storage.ViewByLayout(kLayout);
  for (const Directory& dir : tree) {
    c4_Row row;
    row(p.name).SetString(dir.name.c_str());
    row(p.parent).SetInt(dir.parent);
    const int index = dirs.AppendRow(row);
    c4_View files = dirs[index](p.files).GetView();
    for (const Member& member : dir.files) {
      std::string plain, stored;
      if (!ReadFile(member.path, plain) ||
          !StoredForm(member.name, plain, stored))
        return false;
      c4_Row file;
      file(p.name).SetString(member.name.c_str());
      file(p.size).SetInt(int(plain.size()));
      file(p.date).SetInt(kMemberDate);
      file(p.contents).SetBytes(c4_Bytes(stored.data(), int(stored.size())));
      files.AppendRow(file);
    }
  }
  if (!storage.Commit()) return Fail("cannot commit the database to " + output);
  return true;
}

// Reopens executable read-only and compares its database with tree: the
// layout, every directory row, and every member's name, size, date and
// bytes, including that it is stored in the form StoredForm chooses.
bool Verify(const std::string& executable, const std::vector<Directory>& tree) {
  const Properties p;
  c4_Storage storage(executable.c_str(), 0);
  if (!storage.Strategy().IsOpen() || storage.IsDamaged())
    return Fail("cannot open the database of " + executable);
  const char* layout = storage.LayoutText();
  if (layout == nullptr || strcmp(layout, kLayout) != 0)
    return Fail(executable + ": the database has the layout \"" +
                (layout != nullptr ? layout : "") + "\"");
  c4_View dirs = storage.ViewRef("dirs").GetView();
  if (dirs.RowCount() != int(tree.size()))
    return Fail(executable + ": " + std::to_string(dirs.RowCount()) +
                " directories stored, " + std::to_string(tree.size()) +
                " in the tree");
  for (size_t k = 0; k < tree.size(); ++k) {
    const Directory& dir = tree[k];
    const std::string where =
        executable + ": directory " + PathOf(tree, int(k));
    if (dir.name != dirs[int(k)](p.name).GetString() ||
        dir.parent != dirs[int(k)](p.parent).GetInt())
      return Fail(where + ": stored as \"" + dirs[int(k)](p.name).GetString() +
                  "\" below row " +
                  std::to_string(dirs[int(k)](p.parent).GetInt()));
    c4_View files = dirs[int(k)](p.files).GetView();
    if (files.RowCount() != int(dir.files.size()))
      return Fail(where + ": " + std::to_string(files.RowCount()) +
                  " members stored, " + std::to_string(dir.files.size()) +
                  " in the tree");
    for (size_t f = 0; f < dir.files.size(); ++f) {
      const Member& member = dir.files[f];
      const std::string what = where + ": member " + member.name;
      std::string plain, wanted;
      if (!ReadFile(member.path, plain) ||
          !StoredForm(member.name, plain, wanted))
        return false;
      c4_Cursor row = files[int(f)];
      if (member.name != row(p.name).GetString())
        return Fail(what + ": stored as \"" + row(p.name).GetString() + "\"");
      if (row(p.size).GetInt() != int(plain.size()))
        return Fail(what + ": wrong size");
      if (row(p.date).GetInt() != kMemberDate)
        return Fail(what + ": wrong date");
      const c4_Bytes stored = row(p.contents).GetBytes();
      if (stored.Size() != int(wanted.size()) ||
          memcmp(stored.Contents(), wanted.data(), wanted.size()) != 0)
        return Fail(what + ": stored bytes differ");
      // What every reader does: decompress exactly when the stored length
      // differs from the size, and it must give the file's bytes.
      if (stored.Size() != int(plain.size())) {
        std::string unpacked;
        if (!Decompress(stored, int(plain.size()), unpacked) ||
            unpacked != plain)
          return Fail(what + ": does not decompress to the file's bytes");
      }
    }
  }
  return true;
}

int Usage() {
  fprintf(
      stderr,
      "usage: archive_writer IMAGE TREE OUTPUT [--without PATH]...\n"
      "       archive_writer --verify EXECUTABLE TREE [--without PATH]...\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool verifyOnly = !args.empty() && args[0] == "--verify";
  if (verifyOnly) args.erase(args.begin());
  std::vector<std::string> positional, without;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--without") {
      if (++k == args.size()) return Usage();
      without.push_back(args[k]);
    } else {
      positional.push_back(args[k]);
    }
  }
  if (positional.size() != (verifyOnly ? 2u : 3u)) return Usage();

  std::vector<Directory> tree;
  if (!Walk(positional[1], "", -1, without, tree)) return 1;
  if (verifyOnly) return Verify(positional[0], tree) ? 0 : 1;

  const std::string output = positional[2];
  const std::string partial = output + ".partial";
  std::string image;
  bool done = ReadFile(positional[0], image) && WriteFile(partial, image) &&
              Attach(partial, tree) && Verify(partial, tree);
  if (done && chmod(partial.c_str(), 0755) != 0)
    done = Fail("cannot make " + partial + " executable");
  if (done && rename(partial.c_str(), output.c_str()) != 0)
    done = Fail("cannot rename " + partial + " to " + output);
  if (!done) {
    remove(partial.c_str());
    return 1;
  }
  return 0;
}
