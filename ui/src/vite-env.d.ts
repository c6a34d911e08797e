/// <reference types="svelte" />
/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Scheme and host of the product web site. */
  readonly VITE_PRODUCT_SITE_URL?: string;
  /** Access token of the error-reporting service; empty disables the client. */
  readonly VITE_ERROR_REPORT_TOKEN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
