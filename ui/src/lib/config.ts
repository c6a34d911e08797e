// Settings supplied by the build; the defaults are harmless placeholders.

export const appVersion = '1.3.0';

export const productSiteUrl: string = (import.meta.env.VITE_PRODUCT_SITE_URL || 'https://velloma.example').replace(
  /\/+$/,
  '',
);

export const errorReportToken: string = import.meta.env.VITE_ERROR_REPORT_TOKEN || '';

/** A page of the product web site; with a campaign it carries the app's tracking query. */
export function siteLink(path: string, campaign?: string): string {
  const query = campaign ? `?utm_source=velloma&utm_medium=app&utm_campaign=${campaign}` : '';
  return `${productSiteUrl}${path}${query}`;
}
