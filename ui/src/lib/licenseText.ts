import { readThirdPartyLicenses } from './native/commands';

// The licence document is about 1 MB; the About dialog starts fetching it, so the notices
// viewer opened from there has it at hand instead of waiting for the transfer.
let pending: Promise<string> | null = null;

export function prefetchLicenses(): void {
  if (pending) return;
  const fetching = readThirdPartyLicenses();
  fetching.catch(() => {
    if (pending === fetching) pending = null;
  });
  pending = fetching;
}

/** The fetched document, or a new fetch; each viewer takes its own. */
export function takeLicenses(): Promise<string> {
  const fetched = pending ?? readThirdPartyLicenses();
  pending = null;
  return fetched;
}
