#pragma once

using SSL_CTX = struct ssl_ctx_st;

// The keys that seal session tickets, the process's own: made at random when first used, replaced
// every hour, the one before kept for an hour more to open the tickets it sealed (a ticket it opens
// is renewed with the current key). Every TLS context of the process shares them, so a renewed
// certificate does not cost returning clients their resumption.
void UseProcessTicketKeys(SSL_CTX* context);
