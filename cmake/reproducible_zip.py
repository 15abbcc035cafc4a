# SPDX-License-Identifier: BSD-3-Clause
"""reproducible_zip.py ARCHIVE [EPOCH]

Rewrites a ZIP archive in place so that it records nothing of when or
where it was made: the same entries (each name once) in the order of their
names, with the same contents and Unix permissions, each dated EPOCH (seconds since 1970, UTC;
by default SOURCE_DATE_EPOCH, else 2000-01-01 00:00) and with no extra
fields (which would hold the files' access and change times and the
builder's user and group). The same files then give the same bytes.
"""

import os
import sys
import time
import zipfile


def main():
    archive = sys.argv[1]
    epoch = int(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("SOURCE_DATE_EPOCH", "946684800"))
    date_time = time.gmtime(max(epoch, 315532800))[:6]  # ZIP dates start in 1980
    with zipfile.ZipFile(archive) as source:
        entries = {info.filename: (info, source.read(info)) for info in source.infolist()}
    with zipfile.ZipFile(archive + ".tmp", "w") as target:
        for _, (info, data) in sorted(entries.items()):
            fixed = zipfile.ZipInfo(info.filename, date_time)
            fixed.external_attr = info.external_attr & 0xFFFF0000 | info.external_attr & 0x10
            fixed.create_system = 3  # the permissions are Unix ones
            fixed.compress_type = zipfile.ZIP_DEFLATED if data else zipfile.ZIP_STORED
            target.writestr(fixed, data, compresslevel=9)
    os.replace(archive + ".tmp", archive)


if __name__ == "__main__":
    main()
