import { failureMessage } from '../native/bridge';
import { checkForUpdates, downloadUpdate, onDownloadProgress } from '../native/commands';
import type { UpdateInfo } from '../native/types';
import { roundHalfUp } from '../format';
import { AnalyticsEvents, trackEvent } from '../telemetry/analytics';
import { settingsStore } from './settings.svelte';

export const updateCheckInterval = 604_800_000;

class UpdateStore {
  updateInfo = $state<UpdateInfo | null>(null);
  dismissed = $state(false);
  isChecking = $state(false);
  isDownloading = $state(false);
  downloadPercent = $state(0);
  downloadError = $state<string | null>(null);
  downloadComplete = $state(false);
  /** The last check got no answer from the release server (or none from the native side). */
  checkFailed = $state(false);

  get showBanner(): boolean {
    return this.updateInfo !== null && this.updateInfo.updateAvailable && !this.dismissed;
  }

  constructor() {
    onDownloadProgress((progress) => {
      this.downloadPercent = roundHalfUp(progress.percent ?? 0);
    }).catch(() => {});
  }

  async checkForUpdates(force = false): Promise<void> {
    if (this.isChecking) return;
    if (!force) {
      if (!settingsStore.autoCheckUpdates) return;
      if (Date.now() - settingsStore.lastUpdateCheck < updateCheckInterval) return;
    }
    this.isChecking = true;
    try {
      const info = await checkForUpdates();
      // The native side answers "no update" without a version when the release list could not
      // be had: that is no answer, so what was known stays and the week is not restarted.
      if (info.latestVersion === '') {
        this.checkFailed = true;
        return;
      }
      this.checkFailed = false;
      this.updateInfo = info;
      if (info.updateAvailable && info.latestVersion === settingsStore.skippedVersion) this.dismissed = true;
      await settingsStore.update({ lastUpdateCheck: Date.now() }).catch(() => {});
    } catch {
      this.checkFailed = true;
    } finally {
      this.isChecking = false;
    }
  }

  async downloadUpdate(): Promise<void> {
    const url = this.updateInfo?.downloadUrl;
    if (!url || this.isDownloading) return;
    this.isDownloading = true;
    this.downloadPercent = 0;
    this.downloadError = null;
    this.downloadComplete = false;
    try {
      await downloadUpdate(url);
      this.downloadComplete = true;
      void trackEvent(AnalyticsEvents.updateDownloaded, { version: this.updateInfo?.latestVersion ?? '' });
    } catch (failure) {
      this.downloadError = failureMessage(failure);
    } finally {
      this.isDownloading = false;
    }
  }

  dismiss(): void {
    this.dismissed = true;
  }

  skipVersion(): void {
    const info = this.updateInfo;
    if (!info) return;
    this.dismissed = true;
    settingsStore.update({ skippedVersion: info.latestVersion }).catch(() => {});
  }
}

export const updateStore = new UpdateStore();
