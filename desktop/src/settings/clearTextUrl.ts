// Whether a base URL would carry the key unencrypted beyond this machine or its private network.
// Plain HTTP is fine for a local server (Ollama, a proxy on the LAN); anywhere else the key can be
// read on the way. Saving stays allowed: the form and the key's row only say so.

export const CLEAR_TEXT_WARNING = "This address is not encrypted; the key would travel in the clear.";

/**
 * True for an http:// URL whose host is not localhost, a loopback, private or link-local IPv4
 * address (127/8, 10/8, 172.16/12, 192.168/16, 169.254/16), or the IPv6 loopback, a unique local
 * or link-local IPv6 address (::1, fc00::/7, fe80::/10). The host is read as the web view reads
 * it (WHATWG URL), so other spellings of the same address (upper case, a trailing dot, "0x7f.1",
 * a long IPv6 form) count as that address.
 */
export function sendsKeyInClear(baseUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(baseUrl.trim());
  } catch {
    return false;
  }
  if (url.protocol !== "http:") return false;
  return !isLocalHost(url.hostname);
}

function isLocalHost(hostname: string): boolean {
  // A fully qualified name ends in a dot; the name without it is the same host.
  const host = hostname.endsWith(".") ? hostname.slice(0, -1) : hostname;
  if (host === "localhost") return true;
  if (host.startsWith("[") && host.endsWith("]")) return isLocalIpv6(host.slice(1, -1));
  const ipv4 = ipv4Octets(host);
  return ipv4 !== null && isLocalIpv4(ipv4);
}

/** The four numbers of a dotted IPv4 address as the URL parser writes it; null for a name. */
function ipv4Octets(host: string): number[] | null {
  const match = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!match) return null;
  const octets = match.slice(1).map(Number);
  return octets.every((octet) => octet <= 255) ? octets : null;
}

function isLocalIpv4([a, b]: number[]): boolean {
  return (
    a === 127 ||
    a === 10 ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 169 && b === 254)
  );
}

/** `address` in the URL parser's compressed, lower-case form, without brackets. */
function isLocalIpv6(address: string): boolean {
  if (address === "::1") return true;
  // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d, written as two hex groups) is that address.
  const mapped = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(address);
  if (mapped) {
    const high = parseInt(mapped[1], 16);
    const low = parseInt(mapped[2], 16);
    return isLocalIpv4([high >> 8, high & 0xff, low >> 8, low & 0xff]);
  }
  const first = address.startsWith("::") ? 0 : parseInt(address.split(":")[0], 16);
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80;
}
