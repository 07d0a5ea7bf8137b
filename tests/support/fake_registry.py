#!/usr/bin/env python3
"""A loopback stand-in for the package registry's latest-version document, for end-to-end tests.

    fake_registry.py --script answers.json --record DIR [--time-limit 60] [--parent PID] > port.txt &

GET /@plixworks/zarn/latest takes its answers, in request order, from the script:

    {"answers": [{"body": {"version": "0.12.0"}}, {"status": 500, "body": "down"}]}

Every request is recorded as DIR/NNN.json; other paths get a 404. The plumbing is shared with
the other fakes in fake_server_common.py.
"""

import fake_server_common


class RegistryHandler(fake_server_common.Handler):
    def do_GET(self):
        self.record(b"")
        if self.path != "/@plixworks/zarn/latest":
            self.send_plain(404, self.not_found_body())
            return
        _, answer = self.next_answer()
        self.send_plain(answer.get("status", 200), answer.get("body", ""))


if __name__ == "__main__":
    fake_server_common.main(RegistryHandler)
