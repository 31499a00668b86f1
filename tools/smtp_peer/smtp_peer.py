#!/usr/bin/python3
"""SMTP peer for the e-mail tests, on 127.0.0.1 only (aiosmtpd).

Prints "PORT <n>" once it listens on an ephemeral port and serves until its
standard input closes. Every message it takes is parsed with Python's own email
package (independent of the program's MIME writer) into DIR/msg-<n>/:
  raw.eml, envelope.txt (mail_from, rcpt, ehlo, auth user and mechanism, tls),
  subject.txt, from.txt, to.txt, body.txt (decoded text part, UTF-8) and
  attachments/<file name> (decoded bytes).
Each session's events are appended to DIR/sessions.log.
"""
import argparse
import asyncio
import email
import email.policy
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--mechs", default="LOGIN,PLAIN")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--require-auth", action="store_true")
    ap.add_argument("--stall", choices=["none", "greeting", "data"], default="none")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    log_path = os.path.join(args.out, "sessions.log")
    counter = [0]

    def note(text):
        with open(log_path, "a") as f:
            f.write(text + "\n")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        note("auth %s %s tls=%d" % (mechanism, "ok" if ok else "refused", 1 if session.ssl else 0))
        if ok:
            session.mechanism_used = mechanism
            session.login_user = auth_data.login.decode()
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if args.stall == "data":
                note("stalling at DATA")
                await asyncio.sleep(3600)
            counter[0] += 1
            d = os.path.join(args.out, "msg-%d" % counter[0])
            os.makedirs(os.path.join(d, "attachments"))
            raw = envelope.original_content or envelope.content
            with open(os.path.join(d, "raw.eml"), "wb") as f:
                f.write(raw)
            auth = getattr(session, "login_user", "")
            with open(os.path.join(d, "envelope.txt"), "w") as f:
                f.write("mail_from=%s\n" % envelope.mail_from)
                f.write("rcpt=%s\n" % ",".join(envelope.rcpt_tos))
                f.write("ehlo=%s\n" % session.host_name)
                f.write("auth=%s\n" % auth)
                f.write("mechanism=%s\n" % getattr(session, "mechanism_used", ""))
                f.write("tls=%d\n" % (1 if session.ssl else 0))
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            with open(os.path.join(d, "subject.txt"), "w", encoding="utf-8") as f:
                f.write(str(msg["subject"]))
            with open(os.path.join(d, "from.txt"), "w", encoding="utf-8") as f:
                f.write(str(msg["from"]))
            with open(os.path.join(d, "to.txt"), "w", encoding="utf-8") as f:
                f.write(str(msg["to"]))
            body = msg.get_body(preferencelist=("plain",))
            with open(os.path.join(d, "body.txt"), "wb") as f:
                f.write(body.get_payload(decode=True) if body is not None else b"")
            for part in msg.iter_attachments():
                name = part.get_filename() or "unnamed"
                with open(os.path.join(d, "attachments", os.path.basename(name)), "wb") as f:
                    f.write(part.get_payload(decode=True))
            note("message %d" % counter[0])
            return "250 OK"

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    mechs = [m for m in args.mechs.split(",") if m]
    exclude = [m for m in ("LOGIN", "PLAIN") if m not in mechs]

    class Stalled(asyncio.Protocol):
        def connection_made(self, transport):
            note("connect (stalled)")

    class NotingSMTP(SMTP):
        def connection_made(self, transport):
            note("connect")
            super().connection_made(transport)

    def factory():
        if args.stall == "greeting":
            return Stalled()
        return NotingSMTP(Handler(), hostname="peer.test", tls_context=tls, require_starttls=False,
                          auth_required=args.require_auth, auth_require_tls=True,
                          authenticator=authenticator, auth_exclude_mechanism=exclude,
                          data_size_limit=64 * 1024 * 1024)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()

    done = loop.create_future()
    loop.add_reader(sys.stdin.fileno(), lambda: (sys.stdin.buffer.raw.read(4096) or done.done() or done.set_result(None)))
    loop.run_until_complete(done)
    server.close()


if __name__ == "__main__":
    main()
