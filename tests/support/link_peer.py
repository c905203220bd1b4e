"""The client side of the enciphered link and the remote-control frames, written from the frame
layouts, for tests that play a peer of the engine from Python."""

import hashlib
import socket
import struct


class Cipher:
    def __init__(self, key):
        state = [(i * 167 + 89) % 256 for i in range(256)]
        j = 0
        for p in range(256):
            j = (j + state[p] + key[p % 16]) % 256
            state[p], state[j] = state[j], state[p]
        self.state, self.i, self.j = state, 0, 0

    def apply(self, data):
        out = bytearray()
        s = self.state
        for byte in data:
            self.i = (self.i + 1) % 256
            self.j = (self.j + s[self.i]) % 256
            s[self.i], s[self.j] = s[self.j], s[self.i]
            out.append(byte ^ s[(s[self.i] + s[self.j]) % 256])
        return bytes(out)


def lower_hex(digest):
    return "".join("%x" % b for b in digest)


def md5(text):
    return hashlib.md5(text.encode()).digest()


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            break
        data += piece
    return data


def reply_frame(version=1, revision=14, client_type=2, port=0, command=2, user="alice", response="",
                computer="pyhost", os_user="pyuser"):
    body = bytes([version, revision, client_type]) + struct.pack("<I", port) + bytes([command])
    for text in (user, response, computer, os_user):
        body += text.encode() + b"\0"
    return bytes([len(body)]) + body


def archive_string(text):
    data = text.encode()
    assert len(data) < 255, "short texts only"
    return bytes([len(data)]) + data


def message_payload(code, s1="", s2="", s3=""):
    return struct.pack("<H", code) + archive_string(s1) + archive_string(s2) + archive_string(s3)


# The notifications that the engine sends with their object (a machine or a session) in the frame right
# behind them. That frame belongs to its notification and is never guessed at: an object's bytes can
# read as a message too (a session's archive starts with its id, so session 3 can look like reply 3).
NOTIFICATIONS_WITH_OBJECT = frozenset((71, 72, 74, 75))


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def parse_message(payload):
    """(code, s1, s2, s3) when the payload is exactly a message with short texts, else None."""
    if len(payload) < 5:
        return None
    code, at, texts = struct.unpack_from("<H", payload)[0], 2, []
    for _ in range(3):
        if at >= len(payload) or payload[at] == 0xFF:
            return None
        length = payload[at]
        texts.append(payload[at + 1:at + 1 + length].decode(errors="replace"))
        at += 1 + length
    return (code, *texts) if at == len(payload) else None


class LinkClient:
    """One administration client over the enciphered link: log-on, then enciphered frames."""

    def __init__(self, port, user, password, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        length = read_exact(self.sock, 1)
        body = read_exact(self.sock, length[0]) if length else b""
        challenge = body[4:-1].decode()
        self.sock.sendall(reply_frame(port=self.sock.getsockname()[1], user=user,
                                      response=lower_hex(md5(challenge + password))))
        self.result = read_exact(self.sock, 5)
        self.send_cipher = Cipher(md5(challenge + user + password))
        self.receive_cipher = Cipher(md5(challenge + password + user))

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(self.send_cipher.apply(data))

    def send_message(self, code, s1="", s2="", s3=""):
        self.send_raw(frame(message_payload(code, s1, s2, s3)))

    def read_frame(self):
        """The next payload, or None when the engine ended the connection."""
        try:
            head = read_exact(self.sock, 4)
            if len(head) < 4:
                return None
            length = struct.unpack("<I", self.receive_cipher.apply(head))[0]
            body = read_exact(self.sock, length)
        except ConnectionResetError:
            return None
        return self.receive_cipher.apply(body) if len(body) == length else None

    def read_entry(self):
        """(message, payload) of the next frame; message is None for a frame that is no message, and the
        object of a notification in NOTIFICATIONS_WITH_OBJECT is read with it. (None, None) at the end."""
        payload = self.read_frame()
        if payload is None:
            return None, None
        message = parse_message(payload)
        if message is not None and message[0] in NOTIFICATIONS_WITH_OBJECT:
            self.read_frame()
        return message, payload

    def read_message(self):
        """The next frame that is a message, passing over objects; None at the end."""
        while True:
            message, payload = self.read_entry()
            if payload is None:
                return None
            if message is not None:
                return message

    def replies(self, last_codes=(2, 3, 4), limit=50):
        """The frames of one request's answer: notifications before its first reply (1 to 4) are passed
        over; from there the codes up to one of `last_codes`, objects as "object" (a notification's own
        object goes with its code), the end as None."""
        seen = []
        for _ in range(limit):
            message, payload = self.read_entry()
            if payload is None:
                return seen + [None]
            if not seen and (message is None or message[0] not in (1, 2, 3, 4)):
                continue
            seen.append(message[0] if message else "object")
            if message and message[0] in last_codes:
                return seen
        return seen
