# The bytes a patch or project file must hold, worked out here on their own from the
# file layouts, so the Wine scenarios can compare what the program wrote with them.
import struct

ISO_SECTOR = 1
BIN_SECTOR = 2
ABSOLUTE_OFFSET = 3

SECTOR_DATA = 2048
RAW_SECTOR = 2352
RAW_DATA_START = 24
LONGEST_RECORD = 255


# Text is 8-bit, in the code page the program runs with; the plain scenarios use ASCII.
def description_field(text, encoding="ascii"):
    data = text.encode(encoding)
    assert len(data) <= 50
    return data + bytes(50 - len(data))


def patch_header(description, encoding="ascii"):
    return (b"PPF20" + b"\x01" + description_field(description, encoding) + bytes(4)
            + bytes(1024))


def records(data, mode, value):
    """Records of one insert: runs of at most 255 bytes; in BIN mode no run crosses the
    end of a sector's 2048 data bytes, the next sector's data starting 24 bytes into its
    2352 raw bytes. No record is empty."""
    out = bytearray()
    done = 0
    while done < len(data):
        length = min(LONGEST_RECORD, len(data) - done)
        if mode == BIN_SECTOR:
            logical = value * SECTOR_DATA + done
            sector, inside = divmod(logical, SECTOR_DATA)
            length = min(length, SECTOR_DATA - inside)
            offset = sector * RAW_SECTOR + RAW_DATA_START + inside
        elif mode == ISO_SECTOR:
            offset = value * SECTOR_DATA + done
        else:
            offset = value + done
        assert 0 <= offset + length - 1 <= 0x7FFFFFFF
        out += struct.pack("<iB", offset, length) + data[done:done + length]
        done += length
    return bytes(out)


def diz_trailer(text):
    body = text.rstrip(b"\x00") + b"\x00"
    return b"@BEGIN_FILE_ID.DIZ" + body + b"@END_FILE_ID.DIZ" + struct.pack("<i", len(body))


def patch(description, inserts, diz=None, encoding="ascii"):
    """inserts: (data, mode, value) in list order."""
    out = patch_header(description, encoding)
    for data, mode, value in inserts:
        out += records(data, mode, value)
    if diz is not None:
        out += diz_trailer(diz)
    return out


def project(description, entries, encoding="ascii"):
    """entries: (path, mode, value) in list order."""
    out = bytearray(b"ppj10" + description_field(description, encoding)
                    + struct.pack("<i", len(entries)))
    for path, mode, value in entries:
        name = path.encode(encoding)
        out += struct.pack("<B", len(name)) + name + struct.pack("<Bi", mode, value)
    return bytes(out)
