"""The bare Windows launcher as a file, without running it: the checks that
hold on every machine, also where Wine cannot run a launcher of its width.

Usage: launcher_image_test.py LAUNCHER WIDTH BUDGET

It must be a PE image of WIDTH bits (PE32 for 32, PE32+ for 64) for the
matching processor, a GUI program at most BUDGET bytes long (every packed
program carries it) that imports system DLLs only; it carries icon group 1
and a manifest naming its own processor (a 64-bit process given the 32-bit
common controls can create no control, so no message box) and the Windows
versions from Vista to 10/11 it supports; its header says that it has no
structured exception handlers (NO_SEH, so none can be planted for it) and
that it is not terminal-server aware (on a terminal server Windows then
gives each user a Windows folder of their own, which keeps users' working
folders apart); the packing
tool's settings record stands in it once, in an 86-byte ".qmset" section
that holds it and the archive digest record behind it (all zero in a bare
launcher); and the resource section is the image's last, which the tool grows
in place for a program's icon and version resource.
"""

import struct
import sys

RECORD = b"Tolvaspin.exe" + b" " * 37 + b"nnn\0"
SYSTEM_DLLS = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "shell32.dll",
               "user32.dll", "comctl32.dll"}
WIDTHS = {"32": (0x10B, 0x14C, "x86"), "64": (0x20B, 0x8664, "amd64")}
RT_GROUP_ICON = 14
RT_MANIFEST = 24
DLL_NO_SEH = 0x0400
DLL_TERMINAL_SERVER_AWARE = 0x8000
# The compatibility GUIDs of Windows Vista, 7, 8, 8.1 and 10/11.
SUPPORTED_OS = ["e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, count = struct.unpack_from("<HH", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.optional = pe + 24
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data,
                                                                      self.optional + 68)
        directories = self.optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = self.optional + optional_size
        self.sections = []
        for i in range(count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, virtual_size, address, raw_size, raw_at))

    def offset(self, rva):
        for _, virtual_size, address, raw_size, raw_at in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_at + rva - address
        raise ValueError("address 0x%x is in no section" % rva)

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii", "replace")

    def imported_dlls(self):
        rva, _ = self.directories[1]
        names, at = [], self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.c_string(descriptor[3]))
            at += 20

    def resources(self):
        """(type, id) of every resource, with its data's bytes."""
        base_rva, _ = self.directories[2]
        base = self.offset(base_rva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield ident, target

        found = {}
        for kind, type_at in entries(base):
            for ident, name_at in entries(base + (type_at & 0x7FFFFFFF)):
                for _, leaf in entries(base + (name_at & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    found[(kind, ident)] = self.data[self.offset(rva):self.offset(rva) + size]
        return found


def main():
    path, width, budget = sys.argv[1], sys.argv[2], int(sys.argv[3])
    magic, machine, manifest_arch = WIDTHS[width]
    data = open(path, "rb").read()
    image = Image(data)
    failures = []

    def check(ok, what):
        print(("ok: " if ok else "FAIL: ") + what)
        if not ok:
            failures.append(what)

    check(image.magic == magic and image.machine == machine,
          "a %s-bit image (magic 0x%x, machine 0x%x)" % (width, image.magic, image.machine))
    check(image.subsystem == 2, "the GUI subsystem (%d)" % image.subsystem)
    check(image.dll_characteristics & DLL_NO_SEH,
          "no structured exception handlers (NO_SEH in 0x%04x)" % image.dll_characteristics)
    check(not image.dll_characteristics & DLL_TERMINAL_SERVER_AWARE,
          "not terminal-server aware (0x%04x)" % image.dll_characteristics)
    check(len(data) <= budget, "%d bytes, at most %d" % (len(data), budget))
    dlls = sorted(name.lower() for name in image.imported_dlls())
    check(dlls and set(dlls) <= SYSTEM_DLLS, "system DLLs only: %s" % ", ".join(dlls))
    resources = image.resources()
    check((RT_GROUP_ICON, 1) in resources, "icon group 1")
    manifest = resources.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    arches = manifest.count('processorArchitecture="')
    check(arches == 2 and manifest.count('processorArchitecture="%s"' % manifest_arch) == 2
          and "Microsoft.Windows.Common-Controls" in manifest,
          "a manifest for %s asking for the common controls of %s" % (manifest_arch, manifest_arch))
    named = [guid for guid in SUPPORTED_OS if 'supportedOS Id="{%s}"' % guid in manifest]
    check(named == SUPPORTED_OS and manifest.count("<supportedOS ") == len(SUPPORTED_OS),
          "the manifest names Windows Vista to 10/11 as supported (%d of %d)"
          % (len(named), len(SUPPORTED_OS)))
    qmset = [s for s in image.sections if s[0] == ".qmset"]
    check(data.count(RECORD) == 1 and len(qmset) == 1 and qmset[0][1] == 86
          and data[qmset[0][4]:qmset[0][4] + len(RECORD)] == RECORD
          and data[qmset[0][4] + 54:qmset[0][4] + 86] == bytes(32),
          "the settings record once, in an 86-byte .qmset section with an empty digest record")
    last_in_file = max(image.sections, key=lambda s: s[4])[0]
    last_in_memory = max(image.sections, key=lambda s: s[2])[0]
    check(last_in_file == ".rsrc" and last_in_memory == ".rsrc",
          "the resource section is last (in the file: %s, in memory: %s)"
          % (last_in_file, last_in_memory))
    if failures:
        print("%s: %d check(s) failed" % (path, len(failures)))
        return 1
    print("%s: all checks passed" % path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
