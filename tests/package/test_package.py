"""The release package as a user gets it: the zip's one folder and its files,
the version resource, manifest and imported DLLs of the exe inside it, and one
run of that exe under Wine (window, port, a frame, Alt+F4).

Needs PACKAGE_ZIP, PROJECT_VERSION and PROJECT_SOURCE_DIR (tests/package's
CMakeLists.txt sets them), and for the run DISPLAY and a running wineserver.
"""

import os
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

import pefile

from image_fixtures import make_image
from receiver_process import WINDOW_TITLE, Receiver
from screen import fit_rect, frame_samples, wait_for_pixels
from ws_sender import Sender

ZIP = os.environ["PACKAGE_ZIP"]
VERSION = os.environ["PROJECT_VERSION"]
SOURCE_DIR = os.environ["PROJECT_SOURCE_DIR"]
EXE = "native_windows_receiver.exe"
SENDER_PAGE = os.path.join(SOURCE_DIR, "tools", "web", "sender.html")

# What the exe may import: DLLs in System32 of every Windows 10 and 11. The
# static link keeps out the MinGW runtime's own (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1), which no Windows has. Add a DLL here only if every
# Windows 10 has it.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "gdiplus.dll", "ws2_32.dll",
               "ole32.dll", "msvcrt.dll", "iphlpapi.dll"}

# supportedOS identifiers; Windows ignores one it doesn't know, so a typo
# would silently drop that version.
WINDOWS_VISTA = "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
WINDOWS_8 = "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
WINDOWS_8_1 = "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

RT_VERSION = 16
RT_MANIFEST = 24
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
VFT_APP = 1


def unpack(test_class):
    """Unpacks the zip once for the class; returns the folder it went to."""
    folder = tempfile.mkdtemp(prefix="receiver-package-")
    test_class.addClassCleanup(shutil.rmtree, folder)
    with zipfile.ZipFile(ZIP) as archive:
        archive.extractall(folder)
    return folder


def local_name(tag):
    return tag.rpartition("}")[2]


class PackageContentsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = unpack(cls)
        cls.top = os.path.join(cls.folder, f"orvessa-receiver-{VERSION}-win64")
        cls.pe = pefile.PE(os.path.join(cls.top, EXE))
        cls.addClassCleanup(cls.pe.close)

    def test_one_folder_holding_exe_readme_protocol_and_sender_page(self):
        with zipfile.ZipFile(ZIP) as archive:
            files = [n for n in archive.namelist() if not n.endswith("/")]
        self.assertEqual({n.split("/")[0] for n in files}, {os.path.basename(self.top)})
        expected = {EXE, "README.txt", "docs/protocol.md"}
        copies = {"docs/protocol.md": os.path.join(SOURCE_DIR, "docs", "protocol.md")}
        if os.path.exists(SENDER_PAGE):
            expected.add("sender.html")
            copies["sender.html"] = SENDER_PAGE
        self.assertEqual({n.partition("/")[2] for n in files}, expected)
        for name, source in copies.items():
            with self.subTest(name), open(os.path.join(self.top, name), "rb") as packed, \
                    open(source, "rb") as original:
                self.assertEqual(packed.read(), original.read())

    def test_readme_opens_in_notepad_and_says_how_to_connect(self):
        with open(os.path.join(self.top, "README.txt"), "rb") as readme:
            text = readme.read()
        self.assertTrue(text.isascii())
        self.assertIsNone(re.search(rb"(?<!\r)\n", text), "a line ends without CR LF")
        for needed in (VERSION, "9595", "Firewall", "Private networks",
                       "adb reverse tcp:9595 tcp:9595", "ipconfig", "sender.html",
                       "Extract All", "Windows protected your PC", "USB debugging", "cmd"):
            with self.subTest(needed):
                self.assertIn(needed.encode(), text)

    def test_version_resource_names_the_product_and_its_version(self):
        strings = {}
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(strings["FileDescription"], "Orvessa Receiver for Windows")
        self.assertEqual(strings["ProductName"], "Orvessa Receiver")
        self.assertEqual(strings["FileVersion"], VERSION)
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["OriginalFilename"], EXE)

        # The numbers Windows compares, beside the strings it shows.
        major, minor, patch = (int(p) for p in VERSION.split("."))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        for field in ("File", "Product"):
            with self.subTest(field):
                self.assertEqual((getattr(fixed, field + "VersionMS"), getattr(fixed, field + "VersionLS")),
                                 (major << 16 | minor, patch << 16))
        self.assertEqual(fixed.FileType, VFT_APP)

    def resources(self, kind):
        """{id: [data of each language]} of one resource type."""
        found = {}
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id != kind:
                continue
            for named in entry.directory.entries:
                for language in named.directory.entries:
                    where = language.data.struct
                    found.setdefault(named.id, []).append(self.pe.get_data(where.OffsetToData, where.Size))
        return found

    def test_one_manifest_runs_as_invoker_on_windows_10_and_is_per_monitor_dpi_aware(self):
        # Exactly one, as id 1: the loader reads that one, and a second (as a
        # linker's default manifest would add) would be a conflict.
        manifests = self.resources(RT_MANIFEST)
        self.assertEqual(list(manifests), [1])
        self.assertEqual(len(manifests[1]), 1)
        root = ET.fromstring(manifests[1][0])
        elements = list(root.iter())

        levels = [e.attrib for e in elements if local_name(e.tag) == "requestedExecutionLevel"]
        self.assertEqual(levels, [{"level": "asInvoker", "uiAccess": "false"}])

        systems = [e.get("Id") for e in elements if local_name(e.tag) == "supportedOS"]
        self.assertIn(WINDOWS_10_AND_11, systems)
        self.assertLessEqual(set(systems), {WINDOWS_VISTA, WINDOWS_7, WINDOWS_8, WINDOWS_8_1,
                                            WINDOWS_10_AND_11})

        # The window scales itself, so Windows must not stretch it. Windows reads
        # each setting only in its own namespace, and only inside
        # application/windowsSettings: a wrong one is silently ignored.
        settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
        self.assertIsNotNone(settings, "application/windowsSettings in the asm.v3 namespace")
        dpi = {e.tag: (e.text or "").strip() for e in settings
               if local_name(e.tag).lower().startswith("dpiaware")}
        self.assertEqual(dpi, {f"{{{SETTINGS_2016}}}dpiAwareness": "PerMonitorV2",
                               f"{{{SETTINGS_2005}}}dpiAware": "true/pm"})

    def test_imports_only_dlls_every_windows_has(self):
        imported = [entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT]
        imported += [entry.dll.decode().lower()
                     for entry in getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
        self.assertIn("gdiplus.dll", imported)  # the table was read at all
        self.assertEqual(sorted(set(imported) - SYSTEM_DLLS), [])


class PackagedExeRunsTest(unittest.TestCase):
    """The exe as unpacked from the zip, run once end to end."""

    @classmethod
    def setUpClass(cls):
        cls.folder = unpack(cls)

    def test_window_opens_port_answers_frame_shows_and_alt_f4_exits_0(self):
        exe = os.path.join(self.folder, f"orvessa-receiver-{VERSION}-win64", EXE)
        receiver = Receiver(exe).start()
        self.addCleanup(receiver.stop)
        self.assertEqual(receiver.title(), WINDOW_TITLE)

        corners = [(220, 40, 40), (40, 190, 70), (40, 70, 220), (230, 200, 40)]
        width, height = 1280, 720
        client_w, client_h = receiver.geometry()[2:]
        with Sender() as sender:
            sender.handshake()
            sender.pair()
            sender.send_image(make_image(width, height, corners, "jpeg"))
            wait_for_pixels(receiver, frame_samples(fit_rect(client_w, client_h, width, height), corners),
                            tolerance=40)

        code, _ = receiver.close()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
