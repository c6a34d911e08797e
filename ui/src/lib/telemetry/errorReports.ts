import Rollbar from 'rollbar';
import { appVersion, errorReportToken } from '../config';
import { baseName } from '../format';
import { settingsStore } from '../stores/settings.svelte';

export type ReportContext = { context: 'probePdf' } | { context: 'compressPdf'; preset: string } | { context: 'bulkCompress' };

let client: Rollbar | null = null;

export function initErrorReports(): void {
  if (!settingsStore.errorReportingEnabled) {
    console.warn('[ErrorReports] Off by the user’s choice.');
    return;
  }
  if (!errorReportToken) {
    // A build without a token has nowhere to send reports.
    console.warn('[ErrorReports] No access token in this build; reports stay local.');
    return;
  }
  client = new Rollbar({
    accessToken: errorReportToken,
    environment: 'production',
    captureUncaught: true,
    captureUnhandledRejections: true,
    // Breadcrumbs would copy console lines and clicked texts, which may hold file names.
    autoInstrument: false,
    captureIp: 'anonymize',
    payload: { client: { javascript: { code_version: appVersion, source_map_enabled: true } } },
  });
  console.info('[ErrorReports] On.');
}

export function ensureErrorReports(): void {
  if (!client) initErrorReports();
}

export function disableErrorReports(): void {
  if (!client) return;
  client.configure({ enabled: false });
  client = null;
  console.info('[ErrorReports] Off.');
}

export function hasErrorReportClient(): boolean {
  return client !== null;
}

export function reportError(failure: unknown, context: ReportContext): void {
  const error = failure instanceof Error ? failure : new Error(String(failure));
  if (!settingsStore.errorReportingEnabled || !client) {
    console.error('[ErrorReports] (not sent)', error, context);
    return;
  }
  client.error(error, context);
  console.error('[ErrorReports]', error, context);
}

/**
 * Replaces the given paths, and then their file names alone, in a message, so that reports and
 * events carry neither.
 */
export function withoutPaths(message: string, paths: string[]): string {
  let text = message;
  for (const path of paths) if (path) text = text.replaceAll(path, '<file>');
  for (const path of paths) {
    const name = baseName(path);
    if (name) text = text.replaceAll(name, '<file>');
  }
  return text;
}
