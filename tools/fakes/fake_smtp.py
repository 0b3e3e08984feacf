#!/usr/bin/env python3
"""A fake mail server on 127.0.0.1 for the mail tests.

Usage: fake_smtp.py DIR MODE [PASSWORD]
MODE: "starttls" (STARTTLS offered and required before AUTH), "ssl" (TLS from
the first byte), "plain" (no STARTTLS offered). Makes a self-signed
certificate for 127.0.0.1 in DIR (cert.pem, key.pem), stores every accepted
message as DIR/N.eml and prints "READY PORT" once it listens. AUTH succeeds
only with PASSWORD (default "secret"), else answers 535.
"""
import asyncio
import os
import ssl
import subprocess
import sys
import warnings

warnings.filterwarnings("ignore")

from aiosmtpd.smtp import AuthResult, SMTP


def make_cert(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.n = 0

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        path = os.path.join(self.folder, f"{self.n}.eml")
        with open(path + ".part", "wb") as f:
            f.write(envelope.original_content)
        with open(path + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos))
        os.rename(path + ".part", path)
        return "250 OK"


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    secret = sys.argv[3] if len(sys.argv) > 3 else "secret"
    ctx = make_cert(folder)

    def check(server, session, envelope, mechanism, auth_data):
        ok = auth_data.password.decode() == secret
        return AuthResult(success=ok, handled=False)

    def factory():
        return SMTP(Store.instance, tls_context=ctx if mode == "starttls" else None,
                    require_starttls=(mode == "starttls"), authenticator=check,
                    auth_require_tls=(mode != "plain"), hostname="fake.test", loop=loop)

    Store.instance = Store(folder)
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=0, ssl=ctx if mode == "ssl" else None))
    port = server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    # Serves until the test closes this process's input.
    loop.run_until_complete(loop.run_in_executor(None, sys.stdin.read))
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
