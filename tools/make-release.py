#!/usr/bin/env python3
"""Builds a release folder for tests: zip packages holding real VST3 and AU bundle folders,
and catalog.json with catalog.sig signed with the development key (openssl does the Ed25519).

    tools/make-release.py OUT [--product CODE[:VERSION]]... [--installer PROGRAM [--open-to-all]]
                          [--url CODE=ADDRESS]... [--bundle-files N] [--foreign-key | --no-signature]

Each product gets OUT/mac/CODE-VERSION.zip with top-level VST3/ and AU/ folders; the catalog
lists every product of the table, with a download for the ones given (default QMer and Qcrw).
With --installer each package is a disk image instead, OUT/mac/CODE-VERSION.dmg (ISO 9660 with
Rock Ridge, made by xorriso), holding Setup.app whose program Contents/MacOS/setup is a copy of
PROGRAM; with --open-to-all every entry of the image is open to everyone (mode 0777), as a
careless or hostile image would have it. With --url the catalog sends that product's download to
ADDRESS (relative to the catalog, or whole) and gives no size, so that a test server can serve
something other than the package, as long as it likes. With --bundle-files each zip's VST3
bundle also holds N small files (Contents/Resources/NNNNNN.txt), as a large bundle would.
"""
import argparse
import base64
import hashlib
import json
import pathlib
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import zipfile

# The development seed lives in one place, beside the tests that sign with it.
SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent
DEV_KEY_HEADER = SOURCE_DIR / "tests" / "support" / "DevKey.h"
# The product table (code to display name, in table order) is read from the engine's own.
PRODUCT_TABLE = SOURCE_DIR / "engine" / "Products.cpp"
SIGNATURE_PREFIX = b"ZQV-DOCUMENT-v1|"
# PKCS#8 wrapping of a raw Ed25519 seed, so openssl can read it.
ED25519_PKCS8_PREFIX = bytes.fromhex("302e020100300506032b657004220420")

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>{name}</string>
    <key>CFBundleShortVersionString</key>
    <string>{version}</string>
</dict>
</plist>
"""


def add_dir(archive, path):
    info = zipfile.ZipInfo(path.rstrip("/") + "/", date_time=(2024, 1, 1, 0, 0, 0))
    info.external_attr = (0o40755 << 16) | 0x10
    archive.writestr(info, b"")


def add_file(archive, path, data, mode):
    info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def write_package(path, name, version, extra_files=0):
    with zipfile.ZipFile(path, "w") as archive:
        for top, extension in (("VST3", ".vst3"), ("AU", ".component")):
            bundle = f"{top}/{name}{extension}"
            for folder in (top, bundle, f"{bundle}/Contents", f"{bundle}/Contents/MacOS"):
                add_dir(archive, folder)
            if top == "VST3" and extra_files > 0:
                add_dir(archive, f"{bundle}/Contents/Resources")
                for number in range(extra_files):
                    add_file(archive, f"{bundle}/Contents/Resources/{number:06d}.txt", f"{number}\n", 0o644)
            add_file(archive, f"{bundle}/Contents/Info.plist", PLIST.format(name=name, version=version), 0o644)
            add_file(archive, f"{bundle}/Contents/MacOS/{name}", f"{name} {version}\n", 0o755)


def write_image(path, installer, open_to_all):
    with tempfile.TemporaryDirectory() as work:
        staging = pathlib.Path(work, "image")
        program = staging / "Setup.app" / "Contents" / "MacOS" / "setup"
        program.parent.mkdir(parents=True)
        shutil.copyfile(installer, program)
        program.chmod(0o755)
        if open_to_all:
            for entry in [program, *program.parents]:
                if entry == staging:
                    break
                entry.chmod(0o777)
        path.unlink(missing_ok=True)
        made = subprocess.run(["xorriso", "-as", "mkisofs", "-R", "-quiet", "-o", str(path), str(staging)],
                              capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(f"make-release: xorriso could not make {path}: {made.stderr.strip()}")


def product_names():
    rows = re.findall(r'\{ "[^"]*", "([^"]+)", "([^"]+)", "[^"]*\.jpg" \}', PRODUCT_TABLE.read_text())
    if not rows:
        sys.exit(f"make-release: no product table in {PRODUCT_TABLE}")
    return {code: name for name, code in rows}


def dev_seed():
    found = re.search(r'devSeedHex = "([0-9a-fA-F]{64})"', DEV_KEY_HEADER.read_text())
    if not found:
        sys.exit(f"make-release: no development seed in {DEV_KEY_HEADER}")
    return found.group(1)


def sign(document, seed_hex):
    key_der = ED25519_PKCS8_PREFIX + bytes.fromhex(seed_hex)
    pem = "-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(key_der).decode() + "\n-----END PRIVATE KEY-----\n"
    with tempfile.TemporaryDirectory() as work:
        key, message = pathlib.Path(work, "key.pem"), pathlib.Path(work, "message")
        key.write_text(pem)
        key.chmod(0o600)
        message.write_bytes(SIGNATURE_PREFIX + document)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(key), "-in", str(message)],
                                   check=True, capture_output=True).stdout
    if len(signature) != 64:
        sys.exit("make-release: openssl gave no Ed25519 signature")
    return signature.hex()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--product", action="append", default=[], metavar="CODE[:VERSION]")
    parser.add_argument("--installer", type=pathlib.Path, metavar="PROGRAM",
                        help="make each package a disk image whose installer runs PROGRAM")
    signing = parser.add_mutually_exclusive_group()
    signing.add_argument("--foreign-key", action="store_true", help="sign with a random key the program does not trust")
    signing.add_argument("--no-signature", action="store_true", help="write no catalog.sig")
    parser.add_argument("--bundle-files", type=int, default=0, metavar="N",
                        help="each zip's VST3 bundle also holds N small files")
    parser.add_argument("--open-to-all", action="store_true",
                        help="with --installer: every entry of the image has mode 0777")
    parser.add_argument("--url", action="append", default=[], metavar="CODE=ADDRESS",
                        help="the download address of CODE's package, with no size given")
    args = parser.parse_args()

    names = product_names()
    wanted = {}
    for item in args.product or ["QMer:1.1.0", "Qcrw:1.0.2"]:
        code, _, version = item.partition(":")
        if code not in names:
            sys.exit(f"make-release: unknown product code {code}")
        wanted[code] = version or "1.0.0"

    addresses = {}
    for item in args.url:
        code, _, address = item.partition("=")
        if code not in wanted or address == "":
            sys.exit(f"make-release: --url {item} names no product given with --product")
        addresses[code] = address

    (args.out / "mac").mkdir(parents=True, exist_ok=True)
    products = []
    for code, name in names.items():
        entry = {"code": code, "version": wanted.get(code, "1.0.0")}
        if code in wanted:
            if args.installer:
                package = args.out / "mac" / f"{code}-{wanted[code]}.dmg"
                write_image(package, args.installer, args.open_to_all)
            else:
                package = args.out / "mac" / f"{code}-{wanted[code]}.zip"
                write_package(package, name, wanted[code], args.bundle_files)
            data = package.read_bytes()
            entry["mac"] = {"url": f"mac/{package.name}", "sha256": hashlib.sha256(data).hexdigest(), "bytes": len(data)}
            if code in addresses:
                entry["mac"]["url"] = addresses[code]
                del entry["mac"]["bytes"]
        products.append(entry)

    document = json.dumps({"schema": 1, "notice": "Test release", "storeUrl": "https://store.example.com/",
                           "supportEmail": "support@example.com", "products": products},
                          separators=(",", ":")).encode()
    (args.out / "catalog.json").write_bytes(document)
    signature_file = args.out / "catalog.sig"
    if args.no_signature:
        signature_file.unlink(missing_ok=True)
    else:
        seed = secrets.token_hex(32) if args.foreign_key else dev_seed()
        signature_file.write_text(sign(document, seed))


if __name__ == "__main__":
    main()
