"""Verifies compact tokens with PyJWT against a key set: BDS_JWKS_URL names the published key set
(PyJWKClient, which fetches it once and keeps it), or BDS_JWKS holds a key set fetched earlier
(PyJWKSet). The tokens are the arguments; one JSON line per token, as keyset.mjs writes them."""
import json
import os
import sys

import jwt

client = jwt.PyJWKClient(os.environ["BDS_JWKS_URL"], cache_jwk_set=True, lifespan=10**9) \
    if os.environ.get("BDS_JWKS_URL") else None
local = None if client else jwt.PyJWKSet.from_dict(json.loads(os.environ.get("BDS_JWKS", '{"keys":[]}')))
options = {"require": ["exp"]}
issuer = os.environ.get("BDS_ISSUER") or None
audience = os.environ.get("BDS_AUDIENCE") or None

for token in sys.argv[1:]:
    try:
        kid = jwt.get_unverified_header(token).get("kid")
        if client:
            key = client.get_signing_key_from_jwt(token)
        else:
            key = next(k for k in local.keys if k.key_id == kid)
        payload = jwt.decode(token, key.key, algorithms=["EdDSA", "ES256"], issuer=issuer,
                             audience=audience, options=options)
        print(json.dumps({"ok": True, "header": jwt.get_unverified_header(token), "payload": payload}))
    except Exception as e:  # every refusal is an answer here
        print(json.dumps({"ok": False, "code": type(e).__name__, "message": str(e)}))
