"""Cuts seed inputs for the NTFS parser targets out of a volume made by
mkntfs, the sectors of a partitioned disk that its table uses, and writes
small text seeds."""
import struct
import sys


def layout_mbr(image, out):
    # Sector 0 and the extended boot records of its chain, the gaps zero.
    with open(image, "rb") as f:
        data = f.read()
    keep = bytearray(len(data))
    sector, base, seen = 0, 0, set()
    while sector not in seen and (sector + 1) * 512 <= len(data):
        seen.add(sector)
        keep[sector * 512:(sector + 1) * 512] = data[sector * 512:(sector + 1) * 512]
        links = [struct.unpack_from("<I", data, sector * 512 + 446 + 16 * i + 8)[0]
                 for i in range(4) if data[sector * 512 + 446 + 16 * i + 4] in (5, 15)]
        if not links:
            break
        sector = links[0] + base
        base = base or sector
    end = max(seen) * 512 + 512
    with open(out, "wb") as f:
        f.write(keep[:end])


def attributes(record):
    offset = struct.unpack_from("<H", record, 20)[0]
    while offset + 8 <= len(record):
        kind, length = struct.unpack_from("<II", record, offset)
        if kind == 0xFFFFFFFF or length == 0:
            return
        yield kind, record[offset:offset + length]
        offset += length


def unprotect(block, size):
    usa_offset, usa_count = struct.unpack_from("<HH", block, 4)
    block = bytearray(block)
    for i in range(1, usa_count):
        at = i * 512 - 2
        if at + 2 <= size:
            block[at:at + 2] = block[usa_offset + 2 * i:usa_offset + 2 * i + 2]
    return block


def ntfs(image, out):
    with open(image, "rb") as f:
        volume = f.read()
    cluster = struct.unpack_from("<H", volume, 11)[0] * volume[13]
    mft = struct.unpack_from("<Q", volume, 48)[0] * cluster
    records = [volume[mft + i * 1024:mft + (i + 1) * 1024] for i in range(64)]
    with open(f"{out}/ntfs_filerecords/mft.bin", "wb") as f:
        f.write(b"".join(records))
    for i in (0, 3, 5, 6, 9, 11, 24, 30, 40):
        if records[i][:4] == b"FILE":
            with open(f"{out}/ntfs_record/record{i}.bin", "wb") as f:
                f.write(b"\x00" + records[i])
    # Run lists of every non-resident attribute (mode byte 1).
    n = 0
    for i, record in enumerate(records):
        if record[:4] != b"FILE":
            continue
        for kind, attr in attributes(unprotect(record, 1024)):
            if attr[8] == 1:
                runs = attr[struct.unpack_from("<H", attr, 32)[0]:]
                with open(f"{out}/ntfs_record/runs{n}.bin", "wb") as f:
                    f.write(b"\x01" + runs)
                n += 1
    # Index roots with the INDX blocks they point to: the root folder and
    # every folder with an allocation.
    n = 0
    for i, record in enumerate(records):
        if record[:4] != b"FILE":
            continue
        root = None
        block = b""
        for kind, attr in attributes(unprotect(record, 1024)):
            if kind == 0x90 and attr[8] == 0:
                value_length, value_offset = struct.unpack_from("<IH", attr, 16)
                root = attr[value_offset:value_offset + value_length]
            if kind == 0xA0 and attr[8] == 1:
                runs = attr[struct.unpack_from("<H", attr, 32)[0]:]
                header = runs[0]
                count_bytes, offset_bytes = header & 0x0F, header >> 4
                count = int.from_bytes(runs[1:1 + count_bytes], "little")
                start = int.from_bytes(runs[1 + count_bytes:1 + count_bytes + offset_bytes], "little", signed=True)
                block = volume[start * cluster:(start + count) * cluster]
        if root is not None:
            with open(f"{out}/ntfs_index/index{n}.bin", "wb") as f:
                f.write(struct.pack("<H", len(root)) + root + block)
            n += 1


def texts(out):
    catalog = "20001\tMemory allocation failed.\r\n20044\tClone completed.\r\n" \
              "20045\tClone finished with errors, see %s\r\n20046 Clone aborted.\r\n\r\nno number here\r\n\x1a"
    with open(f"{out}/msgobject/catalog.txt", "wb") as f:
        f.write(catalog.encode("utf-16-le"))
    ini = "; settings\r\n[UI]\r\nLang=ENG\r\n\r\n[Config]\r\nSource=\\\\.\\PhysicalDrive0\r\nFlag = true\r\n"
    with open(f"{out}/inibuffer/config8.ini", "wb") as f:
        f.write(ini.encode("latin-1"))
    with open(f"{out}/inibuffer/config16.ini", "wb") as f:
        f.write(ini.encode("utf-16-le"))


def ata_identify(model, serial, firmware, word80):
    # IDENTIFY DEVICE: words little-endian, strings with the first character
    # in each word's high byte.
    block = bytearray(512)

    def text(word, count, value):
        value = value.ljust(count * 2).encode("ascii")
        for i in range(count):
            block[(word + i) * 2] = value[i * 2 + 1]
            block[(word + i) * 2 + 1] = value[i * 2]

    def word(number, value):
        struct.pack_into("<H", block, number * 2, value)

    text(10, 10, serial)
    text(23, 4, firmware)
    text(27, 20, model)
    for number, value in ((60, 0xFFFF), (61, 0x0FFF), (76, 0x000E), (77, 0x0006), (80, word80), (81, 0x0110),
                          (83, 0x0400), (84, 0x0100), (86, 0x0400), (88, 0x407F), (100, 0x3210), (101, 0x7654),
                          (106, 0x5000), (108, 0x5000), (109, 0xC500), (117, 0x0800), (217, 1)):
        word(number, value)
    block[510] = 0xA5
    block[511] = (-(sum(block[:511]))) & 0xFF
    return bytes(block)


def ata(out):
    identify = ata_identify("Samsung SSD 860 EVO 500GB", "S3Z1NB0K123456", "RVT01B6Q", 0x03F0)
    old = ata_identify("Maxtor 6Y080L0", "Y2ABCDEF", "YAR41BW0", 0x007E)
    with open(f"{out}/ata_replies/identify.bin", "wb") as f:
        f.write(identify)
    # Good status with full lengths, then the block: each bridge's first
    # data command finds a drive.
    with open(f"{out}/ata_replies/good-identify.bin", "wb") as f:
        f.write(b"\x04" + identify + b"\x04" + old)
    # A JMicron register answer with bit 2, then IDENTIFY.
    with open(f"{out}/ata_replies/jmicron.bin", "wb") as f:
        f.write(b"\x04\x04\x00" + b"\x04" + identify)


def scsi(out):
    # Reply queues for the SCSI target: status, length, data per command.
    def reply(data, status=0):
        return bytes([status, len(data)]) + bytes(data)

    def inquiry(length, marks):
        d = bytearray(b" " * 64)
        d[0] = 0
        d[8:16] = b"Generic "
        for at, text in marks:
            d[at:at + len(text)] = text
        return bytes(d[:length])

    seeds = {
        "via.bin": reply(inquiry(64, [(36, b"VU3A"), (54, b"TD")])),
        "jmicron-table.bin": reply(inquiry(64, [(36, b"j569")])),
        "asmedia-inquiry.bin": reply(inquiry(64, [])) + reply(inquiry(38, [(36, b"\x05\x21")])),
        "symwave.bin": reply(inquiry(36, [(8, b"SYMWAVE ")])),
        "jmicron-info.bin": reply(inquiry(64, [])) +
        reply(b"\xf4\xe7\x15\x2d\x05\x83" + b"\0" * 9 + b"X"),
        "asmedia-info.bin": reply(inquiry(64, [])) + reply(b"", 2) +
        reply(b"\0" * 116 + b"\x4c\x17\x62\x23" + b"\0" * 8),
        "capacity.bin": reply(struct.pack(">II", 0xFFFFFFFF, 512)) +
        reply(struct.pack(">QI", 0x123456789, 4096) + b"\0" * 20) + reply(inquiry(64, [])),
    }
    # Driver replies read whole: a storage device descriptor, a connection
    # information block with a bulk pipe, a string descriptor reply.
    texts = [b"USB\0", b"Flash Disk\0", b"1.00\0", b"0123\0"]
    body = bytearray(40)
    for i, text in enumerate(texts):
        struct.pack_into("<I", body, 12 + 4 * i, len(body))
        body += text
    struct.pack_into("<IIBBBB", body, 0, 1, len(body), 0, 0, 1, 0)
    struct.pack_into("<I", body, 28, 7)
    seeds["descriptor.bin"] = bytes(body)
    info = bytearray(35 + 11 * 2)
    struct.pack_into("<IBBHBBBBHHHBBBB", info, 0, 2, 18, 1, 0x200, 0, 0, 0, 64, 0x152D, 0x583, 0x100, 1, 2, 3, 1)
    struct.pack_into("<BBBHII", info, 22, 1, 0, 0, 5, 2, 1)
    struct.pack_into("<BBBBHB", info, 35, 7, 5, 0x81, 2, 512, 0)
    struct.pack_into("<BBBBHB", info, 46, 7, 5, 0x02, 2, 512, 0)
    seeds["connection.bin"] = bytes(info)
    name = "USB Disk".encode("utf-16-le")
    seeds["string.bin"] = bytes(12) + bytes([2 + len(name), 3]) + name
    for file, data in seeds.items():
        with open(f"{out}/scsi_replies/{file}", "wb") as f:
            f.write(data)



def nvme(out):
    """Answer streams for the NVMe bridge target: a scenario byte, a flags
    byte, then per SCSI command flags, a 16-bit length and the data."""
    def reply(data, flags=0):
        return struct.pack("<BH", flags, len(data)) + data

    controller = bytearray(4096)
    struct.pack_into("<HH", controller, 0, 0x144D, 0x144D)
    controller[4:24] = b"S123456789          "
    controller[24:64] = b"Seed NVMe Drive".ljust(40)
    controller[64:72] = b"1.0     "
    struct.pack_into("<H", controller, 256, 1)
    struct.pack_into("<I", controller, 516, 2)
    namespace = bytearray(4096)
    struct.pack_into("<QQQ", namespace, 0, 1000000, 1000000, 5000)
    namespace[25] = 1
    namespace[26] = 1
    struct.pack_into("<HBB", namespace, 128, 0, 9, 0)
    struct.pack_into("<HBB", namespace, 132, 0, 12, 0)
    health = bytearray(512)
    struct.pack_into("<BHBBB", health, 0, 0, 310, 100, 10, 2)
    struct.pack_into("<QQ", health, 32, 123456, 0)
    struct.pack_into("<Q", health, 128, 4321)
    completion = bytes(16)
    asm_info = bytearray(128)
    struct.pack_into("<HH", asm_info, 116, 0x174C, 0x2362)
    jm_info = bytes([0xF4, 0xE7, 0x15, 0x2D, 0x05, 0x83]) + bytes(122)

    asm = reply(bytes(asm_info)) + reply(bytes(controller)) + reply(bytes(namespace)) + reply(bytes(namespace)) \
        + reply(bytes(health)) + reply(b"") + reply(bytes(300)) + reply(completion)
    jm = reply(b"", 2) + reply(b"", 2) + reply(jm_info) + reply(b"") + reply(bytes(controller)) \
        + reply(b"") + reply(bytes(namespace)) + reply(b"NVME" + bytes(4) + completion + bytes(488))
    realtek = reply(b"", 2) + reply(b"", 2) + reply(b"", 2) + reply(b"", 2) + reply(bytes(controller)) \
        + reply(bytes(namespace)) + reply(bytes(health))
    seeds = {"asmedia.bin": bytes([0, 0]) + asm, "jmicron.bin": bytes([0, 0]) + jm,
             "realtek.bin": bytes([0, 2]) + realtek, "asm-direct.bin": bytes([1, 0]) + asm[3 + 128:],
             "jm-direct.bin": bytes([2, 0]) + jm[3 * 4 + 128:],
             "controller.bin": bytes(controller), "namespace.bin": bytes(namespace), "health.bin": bytes(health)}
    for name, data in seeds.items():
        with open(f"{out}/nvme_replies/{name}", "wb") as f:
            f.write(data)


def service(out):
    def message(command, payload, request_id=0, length=None):
        length = 19 + len(payload) if length is None else length
        return b"Duplikat" + struct.pack("<IIHB", length, request_id, command, 0) + payload

    def text(value, nul=True):
        return value.encode("utf-16-le") + (b"\0\0" if nul else b"")

    device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5"
    seeds = {
        "create": message(0x31, text("C:\\")),
        "create-empty": message(0x31, b""),
        "delete": message(0x32, text(device)),
        "unknown": message(0x33, b"x"),
        "two": message(0x31, text("C:\\"), 1) + message(0x32, text(device), 2),
        "odd": message(0x31, text("D:\\", False) + b"x"),
        "short-length": message(0x31, b"", length=18),
        "reply-create": message(0x31, struct.pack("<I", 0) + text(device)),
        "reply-delete": message(0x32, struct.pack("<I", 0x80041003)),
    }
    for name, data in seeds.items():
        with open(f"{out}/service_requests/{name}", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "layout-mbr":
        layout_mbr(sys.argv[2], sys.argv[3])
    elif what == "ntfs":
        ntfs(sys.argv[2], sys.argv[3])
    elif what == "texts":
        texts(sys.argv[2])
    elif what == "ata":
        ata(sys.argv[2])
    elif what == "scsi":
        scsi(sys.argv[2])
    elif what == "nvme":
        nvme(sys.argv[2])
    elif what == "service":
        service(sys.argv[2])
