"""kovrad's OpenAPI contract: the file in docs/ is what kovrad serves, and valid OpenAPI 3.1.
KOVRAD_WRITE_OPENAPI=1 writes docs/openapi.json again from the kovrad under test."""
import json
import os
import subprocess
import unittest

from kovrad_harness import CONTRACT, CONTRACT_CHECK, Kovrad


class ContractTest(unittest.TestCase):
    def test_docs_file_is_the_served_contract_and_valid_openapi(self):
        k = Kovrad().start("--sim")
        try:
            status, headers, served = k.get("/v1/openapi.json")
        finally:
            k.cleanup()
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json")
        if os.environ.get("KOVRAD_WRITE_OPENAPI"):
            with open(CONTRACT, "w", encoding="utf-8") as f:
                f.write(json.dumps(served, indent=2, ensure_ascii=False) + "\n")
        with open(CONTRACT, encoding="utf-8") as f:
            self.assertEqual(json.load(f), served,
                             "docs/openapi.json is not what kovrad serves: run this test with "
                             "KOVRAD_WRITE_OPENAPI=1")
        check = subprocess.run(["node", CONTRACT_CHECK, "contract", CONTRACT], capture_output=True,
                               text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    unittest.main()
