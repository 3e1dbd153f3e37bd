"""What a compile of the build read, from the build's own record of it: the
files ninja's deps log lists for an object (the compiler wrote them with
-MD), each by its text. The checks that remember a file's result key it on
this instead of on the preprocessed text, which takes a compile's worth of
work per file. It is as exact while the record is newer than every file in
it; where it isn't (a file changed after the build), there is no digest and
the caller preprocesses instead. The checkout's folder is written as "@" in
paths and texts, so that another clone's digest is the same."""
import hashlib, os, shlex, subprocess


def object_of(entry):
    """The object a compile command writes, as ninja names it."""
    args = shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else None


class Deps:
    def __init__(self, build, root, objects):
        self.build, self.root = build, root
        self.record, self.texts = {}, {}
        objects = sorted({o for o in objects if o})
        if not objects:
            return
        listing = subprocess.run(["ninja", "-C", build, "-t", "deps", *objects], capture_output=True, text=True).stdout
        current = None
        for line in listing.splitlines():
            if line.startswith("    "):
                if current is not None:
                    current[1].append(line.strip())
            elif ": #deps " in line:
                obj, rest = line.split(": #deps ", 1)
                current = None
                if rest.endswith("(VALID)"):
                    current = (int(rest.split("deps mtime ")[1].split()[0]), [])
                    self.record[obj] = current

    def _text(self, path):
        """(mtime in ns, digest of the text) of one file, read once."""
        if path not in self.texts:
            try:
                with open(path, "rb") as f:
                    mtime = os.fstat(f.fileno()).st_mtime_ns
                    # Generated files (the precompiled header's) name the checkout.
                    text = f.read().replace(self.root.encode(), b"@")
                    self.texts[path] = (mtime, hashlib.sha256(text).digest())
            except OSError:
                self.texts[path] = None
        return self.texts[path]

    def digest(self, obj):
        """The digest of every file the object's compile read, or None."""
        record = self.record.get(obj)
        if record is None:
            return None
        recorded, paths = record
        h = hashlib.sha256()
        for p in paths:
            path = os.path.normpath(os.path.join(self.build, p))
            text = self._text(path)
            if text is None or text[0] > recorded:
                return None
            h.update(path.replace(self.root, "@").encode() + b"\0" + text[1])
        return h.digest()
