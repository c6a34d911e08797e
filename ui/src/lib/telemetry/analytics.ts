import { trackNativeEvent } from '../native/platform';
import { settingsStore } from '../stores/settings.svelte';

export const AnalyticsEvents = {
  appStarted: 'app_started',
  fileSelected: 'file_selected',
  compressionStarted: 'compression_started',
  compressionCompleted: 'compression_completed',
  compressionFailed: 'compression_failed',
  compressionCancelled: 'compression_cancelled',
  updateDownloaded: 'update_downloaded',
} as const;

export type AnalyticsEvent = (typeof AnalyticsEvents)[keyof typeof AnalyticsEvents];

export type EventProps = Record<string, string | number>;

/** Sends a usage event when the user allowed it; never rejects. */
export async function trackEvent(name: AnalyticsEvent, props?: EventProps): Promise<void> {
  if (!settingsStore.analyticsEnabled) {
    console.warn('[Analytics] (disabled) Skipped:', name);
    return;
  }
  try {
    await trackNativeEvent(name, props ?? null);
  } catch (error) {
    console.warn('[Analytics] Failed to track event:', name, error);
  }
}
