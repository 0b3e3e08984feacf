#!/usr/bin/env python3
"""Parses one message file with Python's email module and prints what the
tests compare, one fact per line: the decoded subject, the To addresses, the
content types in order, each attachment's file name and decoded length, the
text part, and whether every line ends in CR LF."""
import email
import email.policy
import sys

raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
print("subject:" + str(msg["subject"]))
print("to:" + ",".join(a.addr_spec for a in msg["to"].addresses))
print("names:" + ",".join(a.display_name for a in msg["to"].addresses))
print("from:" + str(msg["from"]))
print("date:" + ("yes" if msg["date"] else "no"))
print("type:" + msg.get_content_type())
for part in msg.iter_parts():
    if part.get_content_disposition() == "attachment":
        print(f"attachment:{part.get_filename()}:{part.get_content_type()}:{len(part.get_content())}"
              f":{part['content-transfer-encoding']}")
    else:
        print("text:" + repr(part.get_content()))
lines = raw.split(b"\n")[:-1]
print("crlf:" + ("yes" if all(l.endswith(b"\r") for l in lines) else "no"))
