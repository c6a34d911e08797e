import { applyAppearance, onSystemSchemeChange, type Appearance } from '../appearance';
import { KeyValueStore } from '../native/keyValueStore';

export interface AppSettings {
  analyticsEnabled: boolean;
  errorReportingEnabled: boolean;
  onboardingCompleted: boolean;
  autoCheckUpdates: boolean;
  lastUpdateCheck: number;
  skippedVersion: string | null;
  locale: string;
  appearance: Appearance;
  ocrEnabled: boolean;
  autoGrayscaleEnabled: boolean;
}

export const defaultSettings: Readonly<AppSettings> = Object.freeze({
  analyticsEnabled: false,
  errorReportingEnabled: false,
  onboardingCompleted: false,
  autoCheckUpdates: true,
  lastUpdateCheck: 0,
  skippedVersion: null,
  locale: '',
  appearance: 'system',
  ocrEnabled: false,
  autoGrayscaleEnabled: true,
});

// Record order is the order of reading and writing.
const settingKeys = Object.keys(defaultSettings) as (keyof AppSettings)[];

const settingsFile = 'settings.json';
const tourKey = (name: string) => `tour_${name}`;

class SettingsStore {
  private record = $state<AppSettings>({ ...defaultSettings });
  private isLoaded = $state(false);
  private file: KeyValueStore | null = null;

  get loaded() {
    return this.isLoaded;
  }
  get analyticsEnabled() {
    return this.record.analyticsEnabled;
  }
  get errorReportingEnabled() {
    return this.record.errorReportingEnabled;
  }
  get onboardingCompleted() {
    return this.record.onboardingCompleted;
  }
  get autoCheckUpdates() {
    return this.record.autoCheckUpdates;
  }
  get lastUpdateCheck() {
    return this.record.lastUpdateCheck;
  }
  get skippedVersion() {
    return this.record.skippedVersion;
  }
  get locale() {
    return this.record.locale;
  }
  get appearance() {
    return this.record.appearance;
  }
  get ocrEnabled() {
    return this.record.ocrEnabled;
  }
  get autoGrayscaleEnabled() {
    return this.record.autoGrayscaleEnabled;
  }

  /** A copy of the whole record, for callers that change some keys and save it. */
  get current(): AppSettings {
    return { ...this.record };
  }

  async loadSettings(): Promise<AppSettings> {
    this.file = await KeyValueStore.load(settingsFile);
    const loaded = { ...defaultSettings } as Record<keyof AppSettings, unknown>;
    for (const key of settingKeys) {
      const value = await this.file.get(key);
      if (value !== undefined && value !== null) loaded[key] = value;
    }
    this.record = loaded as unknown as AppSettings;
    applyAppearance(this.record.appearance);
    this.isLoaded = true;
    return { ...this.record };
  }

  async saveSettings(record: AppSettings): Promise<void> {
    this.record = { ...record };
    const file = this.file;
    if (!file) return;
    for (const key of settingKeys) await file.set(key, record[key]);
  }

  /** Saves the current record with some keys changed. */
  update(changes: Partial<AppSettings>): Promise<void> {
    return this.saveSettings({ ...this.record, ...changes });
  }

  async isTourSeen(name: string): Promise<boolean> {
    if (!this.file) return false;
    return (await this.file.get<boolean>(tourKey(name))) ?? false;
  }

  async markTourSeen(name: string): Promise<void> {
    await this.file?.set(tourKey(name), true);
  }

  async resetTour(name: string): Promise<void> {
    await this.file?.delete(tourKey(name));
  }
}

export const settingsStore = new SettingsStore();

onSystemSchemeChange(() => {
  if (settingsStore.appearance === 'system') applyAppearance('system');
});
